#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace fanhelper {

/// One fan's samples, entry for entry beside History::time.
struct FanSamples {
    std::vector<std::optional<double>> rpm;     // measured, nothing when unread
    std::vector<std::optional<double>> target;  // nothing when none was set or read
    std::vector<std::string> mode;              // automatic, manual, system, unknown
    std::vector<std::string> owner;             // none, request, session, profile:<name>
};

/// One thing the daemon did, with its cause.
struct HistoryEvent {
    std::int64_t time = 0;  // UTC seconds since 1970
    std::string kind;       // reassert, sleep, ... (a newer daemon may add kinds)
    std::optional<int> fan;
    /// Every other field, in the order the daemon gave them.
    std::vector<std::pair<std::string, std::string>> fields;

    /// The value of field `key`, or nothing.
    const std::string* field(std::string_view key) const;
};

/// What the daemon remembers of a span: samples oldest first, each vector as
/// long as `time`, and the events of the same span.
struct History {
    int step = 5;  // seconds between samples
    std::vector<std::int64_t> time;
    std::vector<std::optional<double>> cpu;  // hottest CPU sensor, °C
    std::vector<std::optional<double>> gpu;  // hottest GPU sensor, °C
    std::vector<std::string> guard;          // none, thermal, ceiling
    std::vector<FanSamples> fans;            // in index order
    std::vector<HistoryEvent> events;
};

/// The JSON object of a HISTORY reply ("OK history samples=<n> events=<m>
/// {...}"), or nothing when the reply does not have that shape.
std::optional<std::string_view> historyObjectText(std::string_view reply);

/// A HISTORY reply read into a History. The error is a short word that says
/// what did not read (`not_history`, `not_json`, `version`, `samples`, ...).
Result<History, std::string> decodeHistoryReply(std::string_view reply);

/// An EVENTS reply ("OK events=<n> | <time> <kind> [fan=<i>] [key=value]..."),
/// or a short word that says what did not read.
Result<std::vector<HistoryEvent>, std::string> decodeEventsReply(std::string_view reply);

/// "YYYY-MM-DDTHH:MM:SSZ" as UTC seconds since 1970, and back.
std::optional<std::int64_t> parseUtcTime(std::string_view text);
std::string utcTimeText(std::int64_t time);

}  // namespace fanhelper
