#pragma once

#include <string_view>

namespace fanhelper {

/// Writes `message` + "\n" to standard error in one unbuffered write, then
/// prints the same line on (buffered) standard output.
void printError(std::string_view message);

/// Writes `line` + "\n" to standard error only, in one unbuffered write: the
/// daemon's log lines and the simulator's diagnostics.
void printDiagnostic(std::string_view line);

/// Prints `line` + "\n" on buffered standard output.
void printLine(std::string_view line);

}  // namespace fanhelper
