#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {

/// What HISTORY or EVENTS asks for: the last `seconds`, in steps of `step`.
struct HistoryQuery {
    int seconds = 0;
    int step = 5;

    bool operator==(const HistoryQuery&) const = default;
};

/// HISTORY's words after the word itself: "<seconds> [step=<s>]", seconds a
/// whole number from 1 to 86400, step one from 5 to 3600. Nothing for
/// anything else.
std::optional<HistoryQuery> parseHistoryQuery(const std::vector<std::string>& words);
/// EVENTS's: "<seconds>" alone, by the same rule.
std::optional<HistoryQuery> parseEventsQuery(const std::vector<std::string>& words);

}  // namespace fanhelper
