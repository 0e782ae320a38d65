/*
 * Prepares what a chart needs from the decoded history: the span, the series with their axis
 * ranges, the time ticks and the event marks. chartSeries passes each column through seriesOf,
 * which scans it once for its extremes and rounds them outward into an axis. Missing readings are
 * skipped throughout, and a column without readings still gets a usable range. Series point into
 * the History they came from, so it must stay alive and unchanged while they are used.
 */
#include "cli/history/history_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace fanhelper {

namespace {

namespace msg = history_messages;

struct Extent {
    std::optional<double> lowest;
    std::optional<double> highest;
    std::optional<double> last;
};

// The three results are set together or not at all. The last value is the latest reading present,
// which may be older than the last sample.
Extent extentOf(const std::vector<std::optional<double>>& values) {
    Extent extent;
    for (const auto& value : values) {
        if (!value) {
            continue;
        }
        extent.lowest = std::min(extent.lowest.value_or(*value), *value);
        extent.highest = std::max(extent.highest.value_or(*value), *value);
        extent.last = value;
    }
    return extent;
}

ChartSeries seriesOf(std::string title, const std::vector<std::optional<double>>& values,
                     bool speed) {
    const Extent extent = extentOf(values);
    ChartSeries series;
    series.title = std::move(title);
    series.values = &values;
    series.last = extent.last;
    series.highest = extent.highest;
    if (speed) {
        series.low = 0;
        // A highest speed of 1800 gives 1.8, rounded up to 2, so the axis ends at 2000. The floor
        // of 1000 keeps a stopped or unread fan from getting an axis of no height.
        series.high = std::max(1000.0, std::ceil(extent.highest.value_or(0) / 1000) * 1000);
    } else {
        // Readings from 43.5 to 61.5 give an axis from 40 to 70; with no readings it runs from 0
        // to 100.
        series.low = std::floor(extent.lowest.value_or(0) / 10) * 10;
        series.high = std::ceil(extent.highest.value_or(100) / 10) * 10;
        // A steady 60 rounds to 60 both ways, so the top is raised to 70 to keep the range from
        // being zero.
        if (series.high <= series.low) {
            series.high = series.low + 10;
        }
    }
    return series;
}

bool anyValue(const std::vector<std::optional<double>>& values) {
    return std::any_of(values.begin(), values.end(), [](const auto& v) { return v.has_value(); });
}

}  // namespace

std::string decimalText(double value) {
    const double rounded = std::round(value * 10) / 10;
    // A value such as -0.04 rounds to negative zero, which equals 0 and is replaced so that no
    // minus sign is printed.
    return shortestDecimal(rounded == 0 ? 0.0 : rounded);
}

ChartSpan chartSpan(const History& history, int seconds, std::int64_t now) {
    const std::int64_t end = history.time.empty() ? now : history.time.back();
    return {end - seconds, end};
}

std::string ChartSeries::heading() const {
    if (!last) {
        return title + "  " + std::string(msg::kNoReadings);
    }
    return title + "  " + msg::seriesFacts(decimalText(*last), decimalText(*highest));
}

std::vector<ChartSeries> chartSeries(const History& history) {
    std::vector<ChartSeries> series;
    series.push_back(seriesOf(std::string(msg::kCpuTitle), history.cpu, false));
    if (anyValue(history.gpu)) {
        series.push_back(seriesOf(std::string(msg::kGpuTitle), history.gpu, false));
    }
    for (std::size_t fan = 0; fan < history.fans.size(); ++fan) {
        series.push_back(seriesOf(msg::fanTitle(fan), history.fans[fan].rpm, true));
    }
    return series;
}

std::string clockText(std::int64_t time, long utcOffset, bool withSeconds) {
    // The remainder keeps the sign of a negative sum: time 3600 with offset -18000 gives -14400,
    // which the next step turns into 72000, or 20:00.
    std::int64_t local = (time + utcOffset) % 86400;
    if (local < 0) {
        local += 86400;
    }
    char text[16];
    if (withSeconds) {
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(local / 3600),
                      static_cast<int>(local / 60 % 60), static_cast<int>(local % 60));
    } else {
        std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(local / 3600),
                      static_cast<int>(local / 60 % 60));
    }
    return text;
}

std::vector<TimeTick> timeTicks(ChartSpan span, std::size_t most, long utcOffset) {
    constexpr std::int64_t kIntervals[] = {10,  15,   30,   60,   120,   300,  600,
                                           900, 1800, 3600, 7200, 10800, 21600};
    // The widest interval stands when none fits, and the limit in the loop below then caps the
    // ticks.
    std::int64_t interval = kIntervals[std::size(kIntervals) - 1];
    for (std::int64_t candidate : kIntervals) {
        // For 3600 seconds and 6 ticks, 300 gives 12 and is passed over, while 600 gives 6 and is
        // taken.
        if (most > 0 && span.seconds() / candidate <= static_cast<std::int64_t>(most)) {
            interval = candidate;
            break;
        }
    }
    std::vector<TimeTick> ticks;
    if (most == 0) {
        return ticks;
    }
    // The first round local time at or after the start.
    const std::int64_t localStart = span.start + utcOffset;
    // With a local start of 1000 and an interval of 600, the division gives 600, which lies before
    // the start, so the first tick moves to 1200.
    std::int64_t local = localStart / interval * interval;
    if (local < localStart) {
        local += interval;
    }
    for (; local - utcOffset <= span.end && ticks.size() < most; local += interval) {
        const std::int64_t time = local - utcOffset;
        ticks.push_back({time, clockText(time, utcOffset, interval < 60)});
    }
    return ticks;
}

const msg::EventMark& eventMark(std::string_view kind) {
    for (const msg::EventMark& mark : msg::kEventMarks) {
        if (mark.kind == kind) {
            return mark;
        }
    }
    return msg::kUnknownEventMark;
}

}  // namespace fanhelper
