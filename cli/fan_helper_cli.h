#pragma once

namespace fanhelper {

namespace FanHelperCLI {

/// The process entry: chooses the command from argv[1], runs it and ends the
/// process with its exit status (the daemon role never returns).
[[noreturn]] void main(int argc, char** argv);

}  // namespace FanHelperCLI
}  // namespace fanhelper
