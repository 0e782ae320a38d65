#pragma once

#include <string>
#include <string_view>

namespace fanhelper::history_messages {

// The replies of HISTORY and EVENTS, and the daemon's log lines about the
// history file.

inline constexpr std::string_view kHistoryPrefix = "OK history samples=";
inline constexpr std::string_view kHistoryEvents = " events=";
inline constexpr std::string_view kEventsPrefix = "OK events=";
inline constexpr std::string_view kEventSeparator = " | ";

/// The history file was there but is not taken; the daemon starts with none.
inline std::string fileIgnored(const std::string& why) {
    return "tarnwick-fanhelper daemon: history file ignored: " + why;
}

/// The history file could not be written; `error` names the call and the path.
inline std::string fileNotSaved(const std::string& error) {
    return "tarnwick-fanhelper daemon: history file not saved: " + error;
}

}  // namespace fanhelper::history_messages
