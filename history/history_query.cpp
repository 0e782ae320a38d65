/*
 * Turns the words after HISTORY or EVENTS into a HistoryQuery, or nothing when a word does not
 * fit. An events query is a history query held to one word, so both share the rule for seconds and
 * its step keeps the default.
 */
#include "history/history_query.h"

#include <string_view>

#include "history/history_sample.h"

namespace fanhelper {
namespace {

constexpr int kLongestStep = 3600;

/// Digits alone (no sign, no space), from `lowest` to `highest`.
std::optional<int> wholeNumber(std::string_view text, int lowest, int highest) {
    // Nine digits are at most 999999999, so the sum below cannot overflow an int. Leading zeros
    // count toward the nine: "0060" is 60.
    if (text.empty() || text.size() > 9) {
        return std::nullopt;
    }
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<HistoryQuery> parseHistoryQuery(const std::vector<std::string>& words) {
    if (words.empty() || words.size() > 2) {
        return std::nullopt;
    }
    HistoryQuery query;
    const std::optional<int> seconds = wholeNumber(words[0], 1, kHistorySpan);
    if (!seconds) {
        return std::nullopt;
    }
    query.seconds = *seconds;
    if (words.size() == 2) {
        constexpr std::string_view kStep = "step=";
        // compare stops at the end of the word, so a shorter one such as "ste" is merely unequal.
        if (words[1].compare(0, kStep.size(), kStep) != 0) {
            return std::nullopt;
        }
        // A bare "step=" leaves empty text, which is refused. The step need not be a multiple of
        // the sampling period: 7 is taken.
        const std::optional<int> step = wholeNumber(std::string_view(words[1]).substr(kStep.size()),
                                                    kSamplePeriod, kLongestStep);
        if (!step) {
            return std::nullopt;
        }
        query.step = *step;
    }
    return query;
}

std::optional<HistoryQuery> parseEventsQuery(const std::vector<std::string>& words) {
    if (words.size() != 1) {
        return std::nullopt;
    }
    return parseHistoryQuery(words);
}

}  // namespace fanhelper
