/*
 * Builds a complete SVG document as one string. One time span is worked out first and shared by
 * the series paths, the axis ticks and the event marks, so that the same moment has the same x in
 * each. The vertical layout follows from the number of series: panels from the top, then the time
 * axis, then rows for event labels. Small helpers return finished elements, and the order of
 * appending is also the painting order, later ones over earlier ones.
 */
#include "cli/history/history_svg.h"

#include <algorithm>

#include "cli/history/event_lines.h"
#include "cli/history/history_chart.h"

namespace fanhelper {

namespace {

constexpr double kWidth = 960;
constexpr double kLeft = 64;
constexpr double kRight = 24;
constexpr double kPlotWidth = kWidth - kLeft - kRight;
constexpr double kFirstPanelTop = 60;
constexpr double kPanelHeight = 100;
constexpr double kPanelGap = 34;
constexpr double kLabelRowHeight = 14;
constexpr int kLabelRows = 3;
constexpr const char* kCpuColour = "#d62728";
constexpr const char* kGpuColour = "#9467bd";
constexpr const char* kFanColours[] = {"#1f77b4", "#2ca02c", "#ff7f0e", "#8c564b"};

// Goes through the text once, character by character, so the ampersand of a replacement is never
// escaped again.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string number(double value) {
    return decimalText(value);
}

// Only the content is escaped. The anchor and the extra attributes go in raw, so they must be
// well-formed markup already, and extra needs its own leading blank to stay apart from the
// attribute before it.
std::string text(double x, double y, std::string_view anchor, std::string_view content,
                 std::string_view extra = "") {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" text-anchor=\"" +
           std::string(anchor) + "\"" + std::string(extra) + ">" + escaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, std::string_view style) {
    return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
           "\" y2=\"" + number(y2) + "\" " + std::string(style) + "/>\n";
}

/// The series' readings as a path, broken where none was read.
std::string seriesPath(const History& history, const ChartSeries& series, ChartSpan span,
                       double top, const char* colour) {
    std::string path;
    // Tells whether the previous sample was drawn. After a gap the next reading starts a new
    // subpath with M instead of joining with L: readings 40, none, 50, 60 give M, M, L, so no line
    // bridges the gap.
    bool drawing = false;
    for (std::size_t i = 0; i < history.time.size(); ++i) {
        const auto& value = (*series.values)[i];
        const std::int64_t time = history.time[i];
        if (!value || time < span.start || time > span.end) {
            drawing = false;
            continue;
        }
        // A reading halfway through the span lands at 64 + 872 * 0.5 = 500. The floor of one
        // second keeps an empty span from dividing by zero.
        const double x = kLeft + kPlotWidth * static_cast<double>(time - span.start) /
                                     static_cast<double>(std::max<std::int64_t>(1, span.seconds()));
        // In a panel from 20 to 100, a reading of 60 has the share 0.5 and lies 50 units below the
        // top; SVG's y grows downwards, hence 1 - share. The clamp keeps readings beyond the range
        // on the panel's edge. The division relies on high being above low.
        const double share =
            std::clamp((*value - series.low) / (series.high - series.low), 0.0, 1.0);
        const double y = top + kPanelHeight * (1 - share);
        path += (drawing ? " L" : (path.empty() ? "M" : " M")) + number(x) + " " + number(y);
        drawing = true;
    }
    if (path.empty()) {
        return {};
    }
    return "<path d=\"" + path + "\" fill=\"none\" stroke=\"" + colour +
           "\" stroke-width=\"1.5\" stroke-linejoin=\"round\"/>\n";
}

std::string eventLabel(const HistoryEvent& event) {
    const auto& mark = eventMark(event.kind);
    // When the mark found has an empty kind, the event's own kind is shown in place of the mark's
    // word.
    return history_messages::svgEventLabel(mark.kind.empty() ? event.kind : mark.word, event.fan);
}

}  // namespace

std::string historySvg(const History& history, const SvgFrame& frame) {
    const ChartSpan span = chartSpan(history, frame.seconds, frame.now);
    const std::vector<ChartSeries> series = chartSeries(history);
    // Gaps lie only between panels, so there is one fewer: three series end at 60 + 300 + 68 =
    // 428.
    const double axisY = kFirstPanelTop + static_cast<double>(series.size()) * kPanelHeight +
                         static_cast<double>(series.size() - 1) * kPanelGap;
    const double labelsTop = axisY + 36;
    const double height = labelsTop + kLabelRows * kLabelRowHeight + 12;
    // Has to stay the same mapping as in seriesPath, or ticks and events would drift from the
    // curves.
    const auto xOf = [&](std::int64_t time) {
        return kLeft + kPlotWidth * static_cast<double>(time - span.start) /
                           static_cast<double>(std::max<std::int64_t>(1, span.seconds()));
    };

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + number(kWidth) +
           "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(kWidth) + " " +
           number(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + number(kWidth) + "\" height=\"" + number(height) +
           "\" fill=\"#ffffff\"/>\n";
    svg += text(kLeft, 24, "start",
                history_messages::plotHeading(frame.spanText, clockText(span.end, frame.utcOffset),
                                              history.time.size(), history.events.size()),
                " font-size=\"14\"");
    for (std::size_t s = 0; s < series.size(); ++s) {
        const double top = kFirstPanelTop + static_cast<double>(s) * (kPanelHeight + kPanelGap);
        // Each fan keeps its colour whether or not a GPU was read.
        const std::size_t fan = s + history.fans.size() - series.size();
        const char* colour = s == 0 ? kCpuColour
                             : s + history.fans.size() < series.size()
                                 ? kGpuColour
                                 : kFanColours[fan % std::size(kFanColours)];
        svg += "<g>\n";
        svg += text(kLeft, top - 8, "start", series[s].heading(), " fill=\"#333333\"");
        svg += "<rect x=\"" + number(kLeft) + "\" y=\"" + number(top) + "\" width=\"" +
               number(kPlotWidth) + "\" height=\"" + number(kPanelHeight) +
               "\" fill=\"none\" stroke=\"#999999\"/>\n";
        svg += text(kLeft - 6, top + 4, "end", number(series[s].high), " fill=\"#555555\"");
        svg +=
            text(kLeft - 6, top + kPanelHeight, "end", number(series[s].low), " fill=\"#555555\"");
        svg += seriesPath(history, series[s], span, top, colour);
        svg += "</g>\n";
    }
    // The time along the bottom.
    svg += "<g>\n";
    for (const TimeTick& tick : timeTicks(span, 10, frame.utcOffset)) {
        const double x = xOf(tick.time);
        svg += line(x, axisY, x, axisY + 5, "stroke=\"#555555\"");
        svg += text(x, axisY + 18, "middle", tick.label, " fill=\"#555555\"");
    }
    svg += "</g>\n";
    // The events, each labelled on one of a few rows so that neighbours stay
    // apart, and titled with what it tells.
    std::size_t shown = 0;
    for (const HistoryEvent& event : history.events) {
        // Events outside the span are passed over before they count as shown, so they use up no
        // label row.
        if (event.time < span.start || event.time > span.end) {
            continue;
        }
        const double x = xOf(event.time);
        const double labelY = labelsTop + static_cast<double>(shown % kLabelRows) * kLabelRowHeight;
        svg += "<g>\n<title>" + escaped(eventLine(event, clockText(event.time, frame.utcOffset))) +
               "</title>\n";
        svg +=
            line(x, kFirstPanelTop, x, labelY - 10, "stroke=\"#444444\" stroke-dasharray=\"4 3\"");
        svg += text(x, labelY, "middle", eventLabel(event), " font-size=\"10\" fill=\"#222222\"");
        svg += "</g>\n";
        ++shown;
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace fanhelper
