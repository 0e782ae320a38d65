#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace fanhelper {

/// A span of the daemon's history: "<n>s", "<n>m" or "<n>h", 1 s to 24 h.
struct HistorySpan {
    int seconds = 0;
    std::string text;  // as given, e.g. "10m"
};

/// "<n>s|m|h" up to 24 hours; nothing for anything else.
std::optional<HistorySpan> parseHistorySpan(std::string_view text);

/// How `history` shows what it got: a plot on a terminal and CSV when piped
/// (automatic), or what was asked for.
enum class HistoryOutput { automatic, csv, json, svg };

struct HistoryOptions {
    HistorySpan span{3600, "1h"};
    HistoryOutput output = HistoryOutput::automatic;
    std::string svgPath;
};

struct EventsOptions {
    HistorySpan span{86400, "24h"};
};

/// The words of `history` after the command (without `--socket PATH`). The
/// error is the line to print; every error is a usage error.
Result<HistoryOptions, std::string> parseHistoryOptions(const std::vector<std::string>& words);

/// The words of `events` after the command (without `--socket PATH`).
Result<EventsOptions, std::string> parseEventsOptions(const std::vector<std::string>& words);

}  // namespace fanhelper
