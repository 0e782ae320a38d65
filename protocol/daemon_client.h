#pragma once

#include <string>
#include <string_view>

namespace fanhelper {

/// The outcome of one request to the daemon.
struct FanDaemonClientResult {
    enum class Kind { success, rejected, notAvailable };
    Kind kind = Kind::notAvailable;
    std::string reply;  // trimmed; empty for notAvailable

    bool operator==(const FanDaemonClientResult&) const = default;
};

namespace FanDaemonClient {

/// Sends `request` + "\n" to the daemon at FanDaemon::socketPath, half-closes,
/// reads the reply to the end of the stream (32768 bytes at most).
FanDaemonClientResult send(const std::string& request, int timeoutSeconds = 30);

/// The same exchange with the daemon at `socketPath`.
FanDaemonClientResult sendTo(const std::string& socketPath, const std::string& request,
                             int timeoutSeconds = 30);

/// What the bytes a daemon answered amount to: decoded (invalid UTF-8
/// replaced), trimmed, then "ERROR..." is rejected, anything else not empty a
/// success, and nothing at all no daemon.
FanDaemonClientResult classifyReply(std::string_view raw);

}  // namespace FanDaemonClient
}  // namespace fanhelper
