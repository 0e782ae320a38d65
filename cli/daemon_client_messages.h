#pragma once

#include <string>
#include <string_view>

/// What the command line shows when it acts as the daemon's client (`held`,
/// `watch`), in one place.
namespace fanhelper::daemon_client_messages {

inline constexpr std::string_view kUnavailablePrefix = "ERROR daemon_unavailable socket=";
inline constexpr std::string_view kUnavailableHint =
    " hint=install it with: sudo tarnwick-fanhelper --install-daemon --allowed-uid ";
inline constexpr std::string_view kRefusedPrefix = "ERROR daemon_refused socket=";
inline constexpr std::string_view kRefusedHint =
    " hint=the daemon admits another user; install it for this one with: sudo "
    "tarnwick-fanhelper --install-daemon --allowed-uid ";
inline constexpr std::string_view kNoReply = "ERROR daemon_no_reply";
inline constexpr std::string_view kWatchEnded = "ERROR daemon_ended_session";
inline constexpr std::string_view kInvalidWatch = "ERROR invalid_watch";
inline constexpr std::string_view kHeldUsage = "Usage: tarnwick-fanhelper held [--socket PATH]";
inline constexpr std::string_view kGuardUsage = "Usage: tarnwick-fanhelper guard [--socket PATH]";
inline constexpr std::string_view kProfileUsage =
    "Usage: tarnwick-fanhelper profile save|set|use|list|show|delete|boot|power [WORDS...] "
    "[--socket PATH]";
inline constexpr std::string_view kCurveUsage =
    "Usage: tarnwick-fanhelper curve <FAN|all> <SENSORS> <POINTS> [OPTIONS...] [--socket PATH]";
/// The request the `profile` and `curve` words send, before its own word.
inline constexpr std::string_view kProfileRequest = "PROFILE ";

/// Nothing answers at the socket: no daemon is installed or running.
inline std::string unavailable(std::string_view socketPath, unsigned uid) {
    return std::string(kUnavailablePrefix) + std::string(socketPath) +
           std::string(kUnavailableHint) + std::to_string(uid);
}
/// The daemon closed the connection without a word: it admits another user.
inline std::string refused(std::string_view socketPath, unsigned uid) {
    return std::string(kRefusedPrefix) + std::string(socketPath) + std::string(kRefusedHint) +
           std::to_string(uid);
}

// The live view's words.
inline constexpr std::string_view kWatchModeManual = "manual";
inline constexpr std::string_view kWatchModeAutomatic = "automatic";
inline constexpr std::string_view kWatchModeSystem = "held by the system";
inline constexpr std::string_view kWatchModeUnknown = "mode unknown";
inline constexpr std::string_view kWatchNoFans = "no fans";
inline constexpr std::string_view kWatchUnreadableEvent = "an event this command cannot read";

inline std::string watchStatusUnavailable(const std::string& reason) {
    return "the status cannot be read (" + reason + ")";
}
inline std::string watchFanLine(const std::string& index, const std::string& rpm,
                                const std::string& target, std::string_view mode,
                                const std::string& min, const std::string& max) {
    return "fan " + index + ": " + rpm + " rpm, target " + target + " rpm, " + std::string(mode) +
           " (" + min + ".." + max + " rpm)";
}

}  // namespace fanhelper::daemon_client_messages
