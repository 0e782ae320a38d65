#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Which time limits a program sets on its sockets, seen from outside by
// tracing its system calls. A limit on a socket that no test can make slow
// (a one-line reply never fills a socket buffer) shows only this way. No
// GoogleTest here.
namespace fanhelper::testing {

/// One call of interest, in the order the program made them.
struct SocketCall {
    enum class Kind {
        /// accept or accept4 returned `fd`.
        accepted,
        /// setsockopt(fd, SOL_SOCKET, option, timeval) with `seconds` whole
        /// seconds.
        timeoutSet,
    };
    Kind kind = Kind::accepted;
    int fd = -1;
    int option = 0;
    long seconds = 0;
};

struct SocketTraceOptions {
    /// Added to this process's environment.
    std::vector<std::string> env;
    /// Runs on a thread of its own while the program is traced (the tracer
    /// must stay the thread that started it); the program is killed once it
    /// returns.
    std::function<void()> alongside;
    /// Asked after every recorded call; the program is killed once it says
    /// enough.
    std::function<bool(const std::vector<SocketCall>&)> enough;
};

/// Runs `path` with `arguments` under the tracer until it ends or is killed
/// (see the options) and returns its calls. Nothing where the system has no
/// tracer the tests can use (only Linux does).
std::optional<std::vector<SocketCall>> traceSocketCalls(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        const SocketTraceOptions& options = {});

}  // namespace fanhelper::testing
