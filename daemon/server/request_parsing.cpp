#include "daemon/server/request_parsing.h"

#include <cmath>

#include "platform/text.h"

namespace fanhelper {
namespace {

// Far above any fan's top speed; no Mac fan reaches a tenth of it.
constexpr double kHighestRpm = 100000;

}  // namespace

std::vector<std::string> tokenize(std::string_view request) {
    const std::string text = trimWhitespace(request);
    std::vector<std::string> tokens;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // CR LF is one character that is not a line feed, so its LF stays in
        // the word together with the CR.
        const bool separator =
            c == ' ' || c == '\t' || (c == '\n' && (i == 0 || text[i - 1] != '\r'));
        if (!separator) {
            current.push_back(c);
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::vector<int32_t> parsePidList(const std::vector<std::string>& tokens) {
    std::vector<int32_t> pids;
    if (tokens.size() < 3) {
        return pids;
    }
    for (std::string_view piece : splitDroppingEmpty(tokens[2], ',')) {
        if (auto pid = parseInt32(piece)) {
            pids.push_back(*pid);
        }
    }
    return pids;
}

std::optional<double> parsePercent(std::string_view token) {
    return parseDouble(token, /*rejectRangeError=*/true);
}

std::optional<double> parseRpm(std::string_view token) {
    // Infinity and not-a-number are no speed to clamp: they are refused rather
    // than silently run at a fan's highest or lowest speed. The reply repeats
    // the speed as asked, so a size no fan has (1e300, three hundred digits
    // in the reply) is refused too.
    std::optional<double> rpm = parseDouble(token, /*rejectRangeError=*/true);
    return rpm && std::isfinite(*rpm) && std::fabs(*rpm) <= kHighestRpm ? rpm : std::nullopt;
}

std::optional<int> parseFanIndex(std::string_view token) {
    return parseInt32(token);
}

}  // namespace fanhelper
