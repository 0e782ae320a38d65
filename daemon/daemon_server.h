#pragma once

#include <string>
#include <vector>

namespace fanhelper {

/// The daemon role: binds the socket, then serves one connection at a time
/// for ever. Ends the process with status 1 when the socket cannot be set up.
[[noreturn]] void runDaemon(const std::vector<std::string>& arguments);

}  // namespace fanhelper
