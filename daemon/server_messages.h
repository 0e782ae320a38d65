#pragma once

#include <string>
#include <string_view>

#include "protocol/fan_daemon.h"

namespace fanhelper::server_messages {

// The daemon's log lines, all on standard error (the log file under
// launchd), each written with its line feed. Requests, replies and refused
// peers are never logged.

inline std::string ready(const std::string& socketPath, unsigned long allowedUid) {
    return "tarnwick-fanhelper " + std::string(FanDaemon::protocolVersion) +
           " ready socket=" + socketPath + " allowed_uid=" + std::to_string(allowedUid);
}

inline std::string socketFailed(int error) {
    return "tarnwick-fanhelper daemon: socket failed errno=" + std::to_string(error);
}

inline constexpr std::string_view kPathTooLong = "tarnwick-fanhelper daemon: socket path too long";

inline std::string bindFailed(int error) {
    return "tarnwick-fanhelper daemon: bind failed errno=" + std::to_string(error);
}

inline std::string listenFailed(int error) {
    return "tarnwick-fanhelper daemon: listen failed errno=" + std::to_string(error);
}

/// The record of the fans the daemon holds could not be written or removed;
/// `error` names the call, the path and the reason.
inline std::string heldFansRecordFailed(const std::string& error) {
    return "tarnwick-fanhelper daemon: held fans record not saved: " + error;
}

/// The record of the fans an earlier daemon held is there but could not be
/// read; `error` names the call, the path and the reason.
inline std::string heldFansRecordUnreadable(const std::string& error) {
    return "tarnwick-fanhelper daemon: held fans record not read, every fan taken as held: " +
           error;
}

/// A hand-back gave up on a fan: its mode does not read automatic.
inline std::string fanNotReturned(int fan, const std::string& reason) {
    return "fan " + std::to_string(fan) + ": not returned to automatic detail=" + reason;
}

// While it serves, the daemon also tells its log what it does to the fans of
// its own accord.

inline std::string leftToSystem(int fan) {
    return "fan " + std::to_string(fan) + ": left to the system after 3 re-asserts in 10 min";
}

inline constexpr std::string_view kSleepAcknowledged = "power: sleep acknowledged";

/// A sleep acknowledged with fans that did not come back in time: how many
/// did, and the others' indices joined by commas. They are tried again at
/// the wake.
inline std::string sleepAcknowledgedWithFansManual(size_t returned, const std::string& manual) {
    return std::string(kSleepAcknowledged) + " returned=" + std::to_string(returned) +
           " still_manual=" + manual;
}

inline std::string wakeReapplied(size_t fans) {
    return "power: wake re-applied=" + std::to_string(fans);
}

}  // namespace fanhelper::server_messages
