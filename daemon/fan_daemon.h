#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_address.h"
#include "smc/codecs.h"

namespace fanhelper {

/// The daemon's fixed names and paths, and the socket operations the server
/// and the client share.
namespace FanDaemon {

inline constexpr std::string_view label = "com.tarnwick.fanhelper";
inline constexpr std::string_view socketPath = "/var/run/com.tarnwick.fanhelper.sock";
inline constexpr std::string_view installedHelperPath =
    "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper";
inline constexpr std::string_view plistPath = "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist";
inline constexpr std::string_view protocolVersion = "v2";
inline constexpr std::string_view expectedPing = "OK tarnwick-fan-daemon v2";
inline constexpr std::string_view logPath = "/var/log/tarnwick-fanhelper.log";

/// The address of `path`, or nothing when the path does not fit.
std::optional<SocketAddress> makeAddress(const std::string& path);

/// True when every byte was sent (EINTR retried). Empty: true, no call.
bool sendAll(int fd, const Bytes& bytes);

/// Up to `maxBytes` bytes, in 1024-byte recv chunks; stops at end of stream,
/// an error (timeouts included) or, with `stopAtNewline`, after the chunk that
/// holds a line feed. Never fails.
Bytes readAll(int fd, size_t maxBytes, bool stopAtNewline);

}  // namespace FanDaemon
}  // namespace fanhelper
