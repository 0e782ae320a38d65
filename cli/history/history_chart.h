#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/history/history_data.h"
#include "cli/history/history_messages.h"

namespace fanhelper {

/// What the terminal plot and the SVG share: the span they show, their
/// series with the ranges of their axes, the ticks of the time axis and the
/// marks of the events.

/// A number to one decimal, without a trailing ".0": "61.5", "1800".
std::string decimalText(double value);

/// The seconds a chart shows, ending with the last sample (or `now`, before
/// the first one).
struct ChartSpan {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t seconds() const { return end - start; }
};
ChartSpan chartSpan(const History& history, int seconds, std::int64_t now);

/// One series of a chart: its values beside History::time and the range its
/// axis shows.
struct ChartSeries {
    std::string title;  // "CPU °C", "fan 0 rpm"
    const std::vector<std::optional<double>>* values = nullptr;
    double low = 0;
    double high = 0;
    std::optional<double> last;
    std::optional<double> highest;

    /// The title with the last and highest values (or "no readings").
    std::string heading() const;
};

/// The CPU's temperature always, the GPU's when one was read, then each
/// fan's measured speed. Temperatures on a scale of whole tens, speeds from
/// 0 to a whole thousand.
std::vector<ChartSeries> chartSeries(const History& history);

/// A tick of the time axis, at a round local time.
struct TimeTick {
    std::int64_t time = 0;
    std::string label;  // "14:30", or "14:30:15" for ticks less than a minute apart
};
/// At most `most` ticks within `span`, the first interval of 10 s, 15 s, 30 s,
/// 1, 2, 5, 10, 15, 30 min, 1, 2, 3 or 6 h that keeps under it.
/// `utcOffset`: the local time's seconds east of UTC.
std::vector<TimeTick> timeTicks(ChartSpan span, std::size_t most, long utcOffset);

/// "HH:MM:SS" (or "HH:MM") of a UTC time in the local time `utcOffset` gives.
std::string clockText(std::int64_t time, long utcOffset, bool withSeconds = true);

/// The mark of an event kind under a chart and its legend's word.
const history_messages::EventMark& eventMark(std::string_view kind);

}  // namespace fanhelper
