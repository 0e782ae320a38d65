#pragma once

#include <string_view>

namespace fanhelper {

/// Writes `message` + "\n" to standard error in one unbuffered write, then
/// prints the same line on (buffered) standard output.
void printError(std::string_view message);

/// Prints `line` + "\n" on buffered standard output.
void printLine(std::string_view line);

}  // namespace fanhelper
