#pragma once

#include <string>
#include <string_view>

#include "cli/history/history_data.h"

namespace fanhelper {

/// What `event` tells a person, e.g. "fan 1 taken back by the system; engaged
/// again (2 of 3)". A kind this command does not know, or one without the
/// fields its sentence needs (a newer daemon), is shown as it came: its kind,
/// "fan=<i>" and its fields.
std::string describeEvent(const HistoryEvent& event);

/// The event as `events` prints it: `clock` ("03:14:07") and its description.
std::string eventLine(const HistoryEvent& event, std::string_view clock);

/// The event in the daemon's own words: "<kind> [fan=<i>] [key=value]...".
std::string rawEvent(const HistoryEvent& event);

}  // namespace fanhelper
