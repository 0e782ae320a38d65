#include "tests/support/socket_trace.h"

namespace fanhelper::testing {

// Darwin's ptrace cannot stop a process at its system calls.
std::optional<std::vector<SocketCall>> traceSocketCalls(const std::string&,
                                                        const std::vector<std::string>&,
                                                        const SocketTraceOptions&) {
    return std::nullopt;
}

}  // namespace fanhelper::testing
