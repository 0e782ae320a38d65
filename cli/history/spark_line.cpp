/*
 * Turns readings into a line of block characters, and keeps the state for fetching them. due()
 * gives out a request and take() consumes its answer and fills the speeds; until that answer
 * arrives no further request comes out, and a refused or unreadable one stops them for good.
 */
#include "cli/history/spark_line.h"

#include <algorithm>
#include <cmath>

#include "cli/history/history_data.h"

namespace fanhelper {

namespace {

constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};
constexpr int kSeconds = 300;
constexpr int kStep = 15;
constexpr std::string_view kErrorWord = "ERROR";

}  // namespace

std::string sparkLine(const std::vector<std::optional<double>>& values, std::size_t cells,
                      std::optional<double> low, std::optional<double> high) {
    const std::size_t first = values.size() > cells ? values.size() - cells : 0;
    double bottom = low.value_or(0);
    double top = high.value_or(0);
    if (!low || !high || top <= bottom) {
        bool seen = false;
        for (std::size_t i = first; i < values.size(); ++i) {
            if (values[i]) {
                bottom = seen ? std::min(bottom, *values[i]) : *values[i];
                top = seen ? std::max(top, *values[i]) : *values[i];
                seen = true;
            }
        }
    }
    // Skipping and padding exclude each other: 25 values in 20 cells skip 5 and pad none, 8 values
    // skip none and pad 12.
    std::string line(cells - (values.size() - first), ' ');
    for (std::size_t i = first; i < values.size(); ++i) {
        if (!values[i]) {
            line += ' ';
            continue;
        }
        const double share = top > bottom ? (*values[i] - bottom) / (top - bottom) : 0;
        // From 1200 to 4800, a speed of 3000 has the share 0.5, and 3.5 rounds to level 4, the
        // fifth block. The clamp holds values outside a given range at the lowest or highest
        // block.
        const long level = std::clamp(std::lround(share * 7), 0L, 7L);
        line += kBlocks[level];
    }
    return line;
}

std::optional<std::string> WatchSparks::due(double now) {
    if (refused_ || waiting_ || (askedAt_ && now - *askedAt_ < kStep)) {
        return std::nullopt;
    }
    waiting_ = true;
    // The step is counted from the request, not from its answer.
    askedAt_ = now;
    return "HISTORY " + std::to_string(kSeconds) + " step=" + std::to_string(kStep);
}

bool WatchSparks::take(std::string_view line) {
    if (!waiting_) {
        return false;
    }
    waiting_ = false;
    if (line.substr(0, kErrorWord.size()) == kErrorWord) {
        refused_ = true;
        speeds_.clear();
        return true;
    }
    const auto history = decodeHistoryReply(line);
    if (!history.ok()) {
        // A reply this command cannot read is not asked for again either.
        refused_ = true;
        speeds_.clear();
        return true;
    }
    speeds_.clear();
    for (std::size_t fan = 0; fan < history.value().fans.size(); ++fan) {
        speeds_[static_cast<int>(fan)] = history.value().fans[fan].rpm;
    }
    return true;
}

}  // namespace fanhelper
