#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bytes.h"
#include "platform/shared_words.h"
#include "platform/socket_address.h"

namespace fanhelper {

/// What the daemon and its clients agree on: where the socket is, the
/// protocol's version and its PING reply, and the socket operations both sides
/// share.
namespace FanDaemon {

inline constexpr std::string_view socketPath = "/var/run/com.tarnwick.fanhelper.sock";
inline constexpr std::string_view protocolVersion = "v2";

/// Where the daemon keeps the user's saved profiles (root-owned, 0600); an
/// uninstall leaves it unless asked to purge. Tests name another path in
/// TARNWICK_PROFILES.
inline constexpr std::string_view profilesPath =
    "/Library/Application Support/com.tarnwick.fanhelper/profiles.json";
inline constexpr std::string_view profilesPathVariable = "TARNWICK_PROFILES";

namespace detail {
inline constexpr std::string_view pingReplyStart = "OK tarnwick-fan-daemon ";
}  // namespace detail

/// The daemon's answer to PING; a client knows its daemon by it.
inline constexpr std::string_view expectedPing =
    shared_words::joined<detail::pingReplyStart, protocolVersion>;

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
