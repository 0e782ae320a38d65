#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_event.h"
#include "history/history_sample.h"

namespace fanhelper {

/// "YYYY-MM-DDTHH:MM:SSZ" of UTC seconds since 1970.
std::string utcTimestamp(int64_t time);

/// The HISTORY object, on one line: {"version":1,"step":..,"fans":..,
/// "samples":{"time":[..],"cpu":[..],"gpu":[..],"guard":[..],"fan":[{"rpm":[..],
/// "target":[..],"mode":[..],"owner":[..]},..]},"events":[{"time":..,"kind":..,
/// "fan":..,<field>:"<value>",..},..]}. Numbers to a tenth, null when unread.
std::string historyJson(const std::vector<HistorySample>& samples,
                        const std::vector<HistoryEvent>& events, int step, size_t fans);

/// "OK history samples=<n> events=<m> <object>".
std::string historyReply(const std::vector<HistorySample>& samples,
                         const std::vector<HistoryEvent>& events, int step, size_t fans);

/// "<time> <kind>[ fan=<i>][ <key>=<value>...]", the time as utcTimestamp.
std::string eventText(const HistoryEvent& event);

/// "OK events=<n>" then " | <eventText>" for each, oldest first.
std::string eventsReply(const std::vector<HistoryEvent>& events);

}  // namespace fanhelper
