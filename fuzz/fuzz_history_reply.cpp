// Feeds arbitrary text to the command line's history views as the daemon's
// HISTORY or EVENTS reply: whatever reads is drawn as a plot, CSV and SVG and
// told as event lines, and the plot keeps to the width it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/history/event_lines.h"
#include "cli/history/history_csv.h"
#include "cli/history/history_data.h"
#include "cli/history/history_plot.h"
#include "cli/history/history_svg.h"
#include "cli/history/spark_line.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fanhelper;
    if (size < 3) {
        return 0;
    }
    // The first byte picks the terminal's width, the second the span and
    // which reply the rest is.
    const std::size_t width = 20 + data[0];
    const int seconds = 1 + data[1] * 337;
    const std::string_view reply(reinterpret_cast<const char*>(data + 2), size - 2);
    if ((data[1] & 1) != 0) {
        const auto events = decodeEventsReply(reply);
        if (events.ok()) {
            for (const HistoryEvent& event : events.value()) {
                require(!describeEvent(event).empty());
            }
        }
        return 0;
    }
    const auto decoded = decodeHistoryReply(reply);
    if (!decoded.ok()) {
        return 0;
    }
    const History& history = decoded.value();
    for (const FanSamples& fan : history.fans) {
        require(fan.rpm.size() == history.time.size() && fan.owner.size() == history.time.size());
        (void)sparkLine(fan.rpm, WatchSparks::kCells, 0, 5000);
    }
    PlotFrame frame;
    frame.width = width;
    frame.seconds = seconds;
    frame.now = 1766130000;
    frame.utcOffset = static_cast<long>(data[0]) * 900 - 43200;
    for (const std::string& line : historyPlot(history, frame)) {
        require(displayWidth(line) <= std::max<std::size_t>(width, 28));
    }
    (void)historyCsv(history);
    SvgFrame svgFrame;
    svgFrame.seconds = seconds;
    svgFrame.now = frame.now;
    svgFrame.utcOffset = frame.utcOffset;
    // Every path is numbers and moves alone.
    const std::string svg = historySvg(history, svgFrame);
    for (std::size_t at = svg.find("<path d=\""); at != std::string::npos;
         at = svg.find("<path d=\"", at + 1)) {
        const std::size_t start = at + 9;
        const std::size_t end = svg.find('"', start);
        require(end != std::string::npos && svg.find_first_not_of("0123456789.- ML", start) >= end);
    }
    for (const HistoryEvent& event : history.events) {
        require(!describeEvent(event).empty());
    }
    return 0;
}
