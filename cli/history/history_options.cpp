/*
 * Turns the words of the two commands into option structs. Each parser walks its words by index
 * and hands --last to readLast, which checks the value with parseHistorySpan, fills the parser's
 * span and moves the index. The first bad word ends the parse with the line to print. A span still
 * empty after the loop leaves the struct's default in place.
 */
#include "cli/history/history_options.h"

#include "cli/history/history_messages.h"
#include "platform/text.h"

namespace fanhelper {

namespace {

namespace msg = history_messages;

constexpr int kLongestSpan = 24 * 3600;
constexpr std::string_view kLast = "--last";

/// Reads `--last SPAN` at words[i], moving i past it. The error is the line:
/// `usage` for a second `--last`.
std::optional<std::string> readLast(const std::vector<std::string>& words, std::size_t& i,
                                    std::optional<HistorySpan>& span, std::string_view usage) {
    if (span) {
        return std::string(usage);
    }
    if (i + 1 >= words.size()) {
        return std::string(msg::kInvalidLast);
    }
    // Steps onto the value; the caller's loop then steps past it. The value is taken whatever it
    // looks like, so "--last --csv" gives invalid_last.
    span = parseHistorySpan(words[++i]);
    if (!span) {
        return std::string(msg::kInvalidLast);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HistorySpan> parseHistorySpan(std::string_view text) {
    // At least one digit and a unit; this also keeps back() off an empty text.
    if (text.size() < 2) {
        return std::nullopt;
    }
    int unit = 0;
    switch (text.back()) {
        case 's':
            unit = 1;
            break;
        case 'm':
            unit = 60;
            break;
        case 'h':
            unit = 3600;
            break;
        default:
            return std::nullopt;
    }
    const std::string_view count = text.substr(0, text.size() - 1);
    // Digits alone: no sign, no blank.
    if (count.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto value = parseInt32(count);
    // Dividing the limit keeps the product below from overflowing: at most 24 for h, 1440 for m,
    // 86400 for s. So 90m gives 5400 seconds and 25h is refused.
    if (!value || *value < 1 || *value > kLongestSpan / unit) {
        return std::nullopt;
    }
    return HistorySpan{*value * unit, std::string(text)};
}

Result<HistoryOptions, std::string> parseHistoryOptions(const std::vector<std::string>& words) {
    HistoryOptions options;
    std::optional<HistorySpan> span;
    bool formatGiven = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == kLast) {
            if (auto error = readLast(words, i, span, msg::kHistoryUsage)) {
                return *error;
            }
            continue;
        }
        // Any word but --last counts as the format, so a second one is refused even when it
        // repeats the first.
        if (formatGiven) {
            return std::string(msg::kHistoryUsage);
        }
        formatGiven = true;
        if (word == "--csv") {
            options.output = HistoryOutput::csv;
        } else if (word == "--json") {
            options.output = HistoryOutput::json;
        } else if (word == "--svg" && i + 1 < words.size() && !words[i + 1].empty()) {
            options.output = HistoryOutput::svg;
            // The test above made sure a non-empty file name follows; without one, --svg is a
            // usage error.
            options.svgPath = words[++i];
        } else {
            return std::string(msg::kHistoryUsage);
        }
    }
    if (span) {
        options.span = *span;
    }
    return options;
}

Result<EventsOptions, std::string> parseEventsOptions(const std::vector<std::string>& words) {
    EventsOptions options;
    std::optional<HistorySpan> span;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] != kLast) {
            return std::string(msg::kEventsUsage);
        }
        if (auto error = readLast(words, i, span, msg::kEventsUsage)) {
            return *error;
        }
    }
    if (span) {
        options.span = *span;
    }
    return options;
}

}  // namespace fanhelper
