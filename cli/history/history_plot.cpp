#include "cli/history/history_plot.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "cli/history/history_chart.h"
#include "cli/history/history_messages.h"

namespace fanhelper {

namespace {

namespace msg = history_messages;

constexpr std::size_t kGutter = 6;          // the axis labels' columns
constexpr std::size_t kFewestColumns = 20;  // of the plot itself, however narrow the terminal
constexpr int kRowsPerSeries = 4;
constexpr int kLevelsPerRow = 8;
constexpr std::string_view kBlocks[] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

/// `text` cut to `width` characters.
std::string cut(std::string_view text, std::size_t width) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == width) {
            return std::string(text.substr(0, i));
        }
    }
    return std::string(text);
}

/// An axis's value in the gutter's five characters: "4800", "561k".
std::string axisLabel(double value) {
    std::string label = decimalText(value);
    for (const auto& [scale, suffix] : {std::pair{1e3, "k"}, {1e6, "M"}, {1e9, "G"}}) {
        if (label.size() < kGutter) {
            break;
        }
        label = decimalText(std::round(value / scale)) + suffix;
    }
    return label;
}

std::string rightAligned(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

/// Maps times of the span to the plot's columns.
class Columns {
  public:
    Columns(ChartSpan span, std::size_t count) : span_(span), count_(count) {}

    std::size_t count() const { return count_; }
    /// The first column a reading that stands for the seconds after `time`
    /// falls in (nothing from the span's end on).
    std::optional<std::size_t> after(std::int64_t time) const {
        if (time >= span_.end || span_.seconds() <= 0) {
            return std::nullopt;
        }
        const std::int64_t column = std::max<std::int64_t>(0, time - span_.start) *
                                    static_cast<std::int64_t>(count_) / span_.seconds();
        return static_cast<std::size_t>(
            std::min<std::int64_t>(column, static_cast<std::int64_t>(count_) - 1));
    }
    std::optional<std::size_t> of(std::int64_t time) const {
        if (time < span_.start || time > span_.end || span_.seconds() <= 0) {
            return std::nullopt;
        }
        // A sample stands for the seconds up to its time, so a time on a
        // column's right edge is that column's; the span's start is the first's.
        const std::int64_t scaled = (time - span_.start) * static_cast<std::int64_t>(count_);
        const std::int64_t column = (scaled + span_.seconds() - 1) / span_.seconds() - 1;
        return static_cast<std::size_t>(
            std::clamp<std::int64_t>(column, 0, static_cast<std::int64_t>(count_) - 1));
    }

  private:
    ChartSpan span_;
    std::size_t count_;
};

/// The average of each column's readings; nothing where none. A reading
/// stands for the `step` seconds up to its time, so on a short span it fills
/// every column of its step.
std::vector<std::optional<double>> columnValues(const std::vector<std::int64_t>& times,
                                                const std::vector<std::optional<double>>& values,
                                                int step, const Columns& columns) {
    std::vector<double> sums(columns.count(), 0);
    std::vector<int> counts(columns.count(), 0);
    for (std::size_t i = 0; i < times.size() && i < values.size(); ++i) {
        const auto last = columns.of(times[i]);
        const auto first = columns.after(times[i] - step);
        if (!last || !first || !values[i]) {
            continue;
        }
        for (std::size_t column = *first; column <= *last; ++column) {
            sums[column] += *values[i];
            ++counts[column];
        }
    }
    std::vector<std::optional<double>> averages(columns.count());
    for (std::size_t c = 0; c < columns.count(); ++c) {
        if (counts[c] > 0) {
            averages[c] = sums[c] / counts[c];
        }
    }
    return averages;
}

/// The panel's rows of block characters, top first: each reading fills its
/// column up to its height, at least one eighth of a row.
std::vector<std::string> panelRows(const std::vector<std::optional<double>>& columns,
                                   const ChartSeries& series) {
    const int levels = kRowsPerSeries * kLevelsPerRow;
    std::vector<int> heights;
    for (const auto& value : columns) {
        if (!value) {
            heights.push_back(0);
            continue;
        }
        const double share = (*value - series.low) / (series.high - series.low);
        heights.push_back(std::clamp(static_cast<int>(std::lround(share * levels)), 1, levels));
    }
    std::vector<std::string> rows;
    for (int row = kRowsPerSeries - 1; row >= 0; --row) {
        std::string line;
        for (int height : heights) {
            const int fill = height - row * kLevelsPerRow;
            line += fill <= 0 ? std::string_view(" ") : kBlocks[std::min(fill, kLevelsPerRow) - 1];
        }
        rows.push_back(std::move(line));
    }
    return rows;
}

std::string panelTitle(const ChartSeries& series, std::size_t columns, bool first) {
    const std::string heading = cut(series.heading(), columns >= 2 ? columns - 2 : 0);
    const std::size_t used = displayWidth(heading) + 2;
    return std::string(kGutter, ' ') + (first ? "┌" : "├") + " " + heading + " " +
           repeated("─", columns > used ? columns - used : 0) + (first ? "┐" : "┤");
}

/// The axis line with a tick mark at each tick, and the line of their labels.
std::vector<std::string> timeAxis(const std::vector<TimeTick>& ticks, const Columns& columns) {
    std::vector<bool> marked(columns.count(), false);
    const std::size_t width = kGutter + 2 + columns.count();
    std::string labels(width, ' ');
    std::size_t free = 0;  // the first column a label may use
    for (const TimeTick& tick : ticks) {
        const auto column = columns.of(tick.time);
        if (!column) {
            continue;
        }
        marked[*column] = true;
        const std::size_t centre = kGutter + 1 + *column;
        const std::size_t half = tick.label.size() / 2;
        if (centre < half || centre - half < free || centre - half + tick.label.size() > width) {
            continue;
        }
        labels.replace(centre - half, tick.label.size(), tick.label);
        free = centre - half + tick.label.size() + 1;
    }
    std::string axis = std::string(kGutter, ' ') + "└";
    for (bool tick : marked) {
        axis += tick ? "┬" : "─";
    }
    axis += "┘";
    labels.erase(labels.find_last_not_of(' ') + 1);
    return {axis, labels};
}

/// The line of event marks under the axis and the legend of the marks used,
/// wrapped at `width`; nothing when no event falls in the span.
std::vector<std::string> eventRows(const std::vector<HistoryEvent>& events, const Columns& columns,
                                   std::size_t width) {
    std::string marks(columns.count(), ' ');
    // Indices into the table of marks, an unknown kind's after its end.
    std::vector<std::size_t> used;
    for (const HistoryEvent& event : events) {
        const auto column = columns.of(event.time);
        if (!column) {
            continue;
        }
        const msg::EventMark& mark = eventMark(event.kind);
        marks.replace(*column, 1, marks[*column] == ' ' ? mark.mark : msg::kSeveralEventsMark);
        const auto index = static_cast<std::size_t>(
            std::find_if(std::begin(msg::kEventMarks), std::end(msg::kEventMarks),
                         [&](const msg::EventMark& known) { return &known == &mark; }) -
            std::begin(msg::kEventMarks));
        if (std::find(used.begin(), used.end(), index) == used.end()) {
            used.push_back(index);
        }
    }
    if (used.empty()) {
        return {};
    }
    marks.erase(marks.find_last_not_of(' ') + 1);
    std::vector<std::string> rows{std::string(msg::kEventsLabel) + " " + marks};
    // In the legend, the marks in their table's order, an unknown kind last.
    std::sort(used.begin(), used.end());
    const std::string indent(kGutter + 1, ' ');
    std::string line = indent;
    for (std::size_t index : used) {
        const msg::EventMark& mark =
            index < std::size(msg::kEventMarks) ? msg::kEventMarks[index] : msg::kUnknownEventMark;
        const std::string entry = std::string(mark.mark) + " " + std::string(mark.word);
        if (line.size() > indent.size() && line.size() + 2 + entry.size() > width) {
            rows.push_back(line);
            line = indent;
        }
        line += (line.size() > indent.size() ? "  " : "") + entry;
    }
    rows.push_back(line);
    return rows;
}

}  // namespace

std::size_t displayWidth(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::vector<std::string> historyPlot(const History& history, const PlotFrame& frame) {
    const std::size_t columnCount =
        std::max(kFewestColumns, frame.width > kGutter + 2 ? frame.width - kGutter - 2 : 0);
    const ChartSpan span = chartSpan(history, frame.seconds, frame.now);
    const Columns columns(span, columnCount);
    const std::size_t width = columnCount + kGutter + 2;
    std::vector<std::string> lines{
        cut(msg::plotHeading(frame.spanText, clockText(span.end, frame.utcOffset),
                             history.time.size(), history.events.size()),
            width)};
    const std::vector<ChartSeries> series = chartSeries(history);
    for (std::size_t s = 0; s < series.size(); ++s) {
        lines.push_back(panelTitle(series[s], columnCount, s == 0));
        const std::vector<std::string> rows = panelRows(
            columnValues(history.time, *series[s].values, history.step, columns), series[s]);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const bool top = r == 0;
            const bool bottom = r + 1 == rows.size();
            const std::string label = top      ? axisLabel(series[s].high)
                                      : bottom ? axisLabel(series[s].low)
                                               : "";
            lines.push_back(rightAligned(label, kGutter - 1) + " " + (top || bottom ? "┤" : "│") +
                            rows[r] + "│");
        }
    }
    const std::vector<TimeTick> ticks = timeTicks(span, columnCount / 11, frame.utcOffset);
    for (std::string& line : timeAxis(ticks, columns)) {
        lines.push_back(std::move(line));
    }
    for (const std::string& line : eventRows(history.events, columns, width)) {
        lines.push_back(cut(line, width));
    }
    return lines;
}

}  // namespace fanhelper
