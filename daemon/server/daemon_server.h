#pragma once

#include <string>
#include <vector>

namespace fanhelper {

/// The daemon role: binds the socket, then serves every connection at once
/// until a stop request (SIGTERM, SIGINT, SIGHUP), after which it hands back
/// what it changed and ends the process with status 0. Ends it with status 1
/// when the socket cannot be set up.
[[noreturn]] void runDaemon(const std::vector<std::string>& arguments);

}  // namespace fanhelper
