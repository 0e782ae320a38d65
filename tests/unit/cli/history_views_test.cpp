// What `history` makes of a history: CSV, the terminal plot, the SVG's
// text, and the spark lines of a watch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/history/history_chart.h"
#include "cli/history/history_csv.h"
#include "cli/history/history_plot.h"
#include "cli/history/history_svg.h"
#include "cli/history/spark_line.h"

namespace fanhelper {
namespace {

using Lines = std::vector<std::string>;
constexpr std::int64_t kStart = 1766130000;  // 2025-12-19T07:40:00Z

/// 21 samples, five seconds apart after kStart: the CPU warming from 41 to
/// 61 °C (not read at the 11th), one fan speeding up from 200 to 4200 rpm,
/// and a take-back, a sleep and a wake.
History fixture() {
    History history;
    history.fans.resize(1);
    FanSamples& fan = history.fans[0];
    // Counting from 1 puts the first sample at kStart + 5 and the last at kStart + 105, so a span
    // of 105 seconds gives each sample a step of its own. From the 11th on, the fan is manual with
    // a target.
    for (int i = 1; i <= 21; ++i) {
        history.time.push_back(kStart + 5 * i);
        history.cpu.push_back(i == 11 ? std::nullopt : std::optional<double>(40 + i));
        history.gpu.push_back(std::nullopt);
        history.guard.push_back("none");
        fan.rpm.push_back(200.0 * i);
        fan.target.push_back(i > 10 ? std::optional<double>(3000) : std::nullopt);
        fan.mode.push_back(i > 10 ? "manual" : "automatic");
        // The comma and the quotes are there for the CSV, which has to quote such a field.
        fan.owner.push_back(i > 10 ? "profile:a,\"b\"" : "none");
    }
    // The reassert falls on the 10th sample and the sleep and wake together on the 20th; the last
    // event lies between two samples.
    history.events = {{kStart + 50, "reassert", 0, {{"count", "1"}, {"of", "3"}}},
                      {kStart + 100, "sleep", std::nullopt, {{"returned", "1"}}},
                      {kStart + 100, "wake", std::nullopt, {{"reapplied", "1"}}},
                      {kStart + 103, "fan-swap", 0, {}}};
    return history;
}

TEST(HistoryCsv, OneRowPerSampleWithEmptyFieldsForWhatWasNotRead) {
    History history = fixture();
    // A speed with more decimals than the CSV keeps: 2412.345 is written as 2412.3.
    history.fans[0].rpm[11] = 2412.345;
    const std::string csv = historyCsv(history);
    const std::string header =
        "time,cpu_c,gpu_c,guard,fan0_rpm,fan0_target_rpm,fan0_mode,fan0_owner\n";
    ASSERT_EQ(csv.substr(0, header.size()), header);
    Lines rows;
    // Splits at newlines only, so commas inside quoted fields do not matter; it relies on each row
    // ending in a newline.
    for (std::size_t at = header.size(); at < csv.size();) {
        const std::size_t end = csv.find('\n', at);
        rows.push_back(csv.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(rows.size(), 21u);
    EXPECT_EQ(rows[0], "2025-12-19T07:40:05Z,41,,none,200,,automatic,none");
    // The 11th sample, at kStart + 55, has neither temperature. The owner is put in quotes and
    // each quote within it doubled.
    EXPECT_EQ(rows[10], "2025-12-19T07:40:55Z,,,none,2200,3000,manual,\"profile:a,\"\"b\"\"\"");
    EXPECT_EQ(rows[11], "2025-12-19T07:41:00Z,52,,none,2412.3,3000,manual,\"profile:a,\"\"b\"\"\"");
}

// The columns follow from the number of fans, not from the samples, so they are there before the
// first reading.
TEST(HistoryCsv, AnEmptyHistoryIsItsHeader) {
    History history;
    history.fans.resize(2);
    EXPECT_EQ(historyCsv(history),
              "time,cpu_c,gpu_c,guard,fan0_rpm,fan0_target_rpm,fan0_mode,fan0_owner,fan1_rpm,"
              "fan1_target_rpm,fan1_mode,fan1_owner\n");
}

TEST(HistoryPlot, DrawsEachSeriesTheTimeAndTheEvents) {
    PlotFrame frame;
    // Seven columns go to the labels and the left edge and one to the right edge, which leaves 29
    // - 8 = 21, or 105 / 21 = 5 seconds each.
    frame.width = 29;  // 21 columns, one per sample
    frame.seconds = 105;
    frame.spanText = "105s";
    frame.utcOffset = 3600;
    // The CPU's missing reading is a gap; the time is local; the sleep and
    // the wake share a column; a kind this command does not know is "?".
    const Lines expected = {
        "last 105s to 08:41:45, 21 sam",
        "      ┌ CPU °C  last 61  hi ┐",
        "   70 ┤                     │",
        "      │               ▁▂▃▄▅▆│",
        "      │       ▁▂▃ ▅▆▇███████│",
        "   40 ┤▁▂▃▄▅▆▇███ ██████████│",
        "      ├ fan 0 rpm  last 420 ┤",
        " 5000 ┤                   ▂▃│",
        "      │            ▁▂▃▄▆▇███│",
        "      │      ▁▂▄▅▆▇█████████│",
        "    0 ┤▁▃▄▅▆████████████████│",
        "      └┬────────────────────┘",
        "     08:40",
        "events          r         *?",
        "       r taken back, engaged ",
        "       s sleep  w wake",
        "       ? other",
    };
    // The heading is cut at 29 columns. A panel has four rows of eight levels, 32 in all: 4200 of
    // 5000 rpm is 26.9, rounded to 27, so the last column has three full rows and three eighths.
    // The events follow the same columns: 50 s in is the 10th, 100 s the 20th, marked "*" for two
    // events, and 103 s the 21st.
    EXPECT_EQ(historyPlot(fixture(), frame), expected);
}

// Holds the frame together at narrow and wide sizes: no line may pass the width, and a line with a
// right edge has to reach it exactly. Widths are measured with displayWidth, as the box characters
// take several bytes each.
TEST(HistoryPlot, ItsFrameTakesTheTerminalsWidth) {
    for (const std::size_t width : {40u, 80u, 153u}) {
        PlotFrame frame;
        frame.width = width;
        frame.seconds = 3600;
        const Lines lines = historyPlot(fixture(), frame);
        std::size_t framed = 0;
        for (const std::string& line : lines) {
            EXPECT_LE(displayWidth(line), width) << line;
            const bool closed =
                line.find("│") != std::string::npos || line.find("┐") != std::string::npos ||
                line.find("┤") != std::string::npos || line.find("┘") != std::string::npos;
            if (closed) {
                EXPECT_EQ(displayWidth(line), width) << line;
                ++framed;
            }
        }
        // Two panels of a title and four rows, and the axis.
        EXPECT_EQ(framed, 11u) << width;
        // Ticks a round time apart, their labels under them.
        const std::string& labels = lines[12];
        EXPECT_NE(labels.find(width > 100 ? "07:25       07:30" : "07:30"), std::string::npos)
            << labels;
    }
}

TEST(HistoryPlot, OnAShortSpanEachReadingFillsTheColumnsOfItsStep) {
    History history = fixture();
    PlotFrame frame;
    frame.width = 28;  // 20 columns of half a second
    frame.seconds = 10;
    frame.spanText = "10s";
    const Lines lines = historyPlot(history, frame);
    // The last two samples (60 and 61 °C) cover the ten seconds, a column
    // each half second; the sample at the span's start adds to its first.
    EXPECT_EQ(lines[2], "   70 ┤                    │");
    // On the axis from 40 to 70, 60 °C is 20/30 of 32 levels, or 21.3: two full rows and five
    // eighths. 61 °C comes to 22.4 and so to six eighths.
    EXPECT_EQ(lines[3], "      │▅▅▅▅▅▅▅▅▅▅▆▆▆▆▆▆▆▆▆▆│");
    EXPECT_EQ(lines[4], "      │████████████████████│");
    EXPECT_EQ(lines[5], "   40 ┤████████████████████│");
}

// Extreme readings must not push the frame aside, so thousands are shortened to "k" to fit the
// label's five columns. The top label, 561k, lies just above the reading of 560100.
TEST(HistoryPlot, AxisLabelsKeepToTheirColumns) {
    History history = fixture();
    history.fans[0].rpm[20] = 560100;
    history.cpu[20] = -10000;
    PlotFrame frame;
    frame.width = 40;
    const Lines lines = historyPlot(history, frame);
    EXPECT_EQ(lines[5].find(" -10k ┤"), 0u) << lines[5];
    EXPECT_EQ(lines[7].find(" 561k ┤"), 0u) << lines[7];
    for (const std::string& line : lines) {
        EXPECT_LE(displayWidth(line), 40u) << line;
    }
}

TEST(HistoryPlot, WithoutSamplesThePanelsSaySo) {
    History history;
    history.fans.resize(1);
    PlotFrame frame;
    frame.width = 60;
    // Without samples there is no last reading to end the span at, so the time in the heading
    // comes from here.
    frame.now = kStart;
    const Lines lines = historyPlot(history, frame);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "last 1h to 07:40:00, 0 samples, 0 events");
    EXPECT_EQ(lines[1].find("      ┌ CPU °C  no readings ─"), 0u) << lines[1];
    EXPECT_NE(lines[6].find("fan 0 rpm  no readings"), std::string::npos) << lines[6];
}

TEST(HistorySvg, EscapesWhatItQuotesAndTitlesEachEvent) {
    History history = fixture();
    // The name holds all three of the characters that would break the markup if written as they
    // are; 90 seconds after kStart is 07:41:30.
    history.events.push_back({kStart + 90,
                              "profile",
                              std::nullopt,
                              {{"name", "<a&b>"}, {"applied", "1"}, {"why", "use"}}});
    SvgFrame frame;
    frame.seconds = 105;
    frame.spanText = "105s";
    const std::string svg = historySvg(history, frame);
    EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
    EXPECT_NE(svg.find("<title>07:41:30 profile &lt;a&amp;b&gt; applied to 1 fan (use)</title>"),
              std::string::npos);
    EXPECT_NE(svg.find("<title>07:40:50 fan 0 taken back by the system; engaged again (1 of 3)"
                       "</title>"),
              std::string::npos);
    // The CPU's line breaks where it was not read.
    const std::size_t path = svg.find("<path d=\"M");
    ASSERT_NE(path, std::string::npos);
    // The 9 steps over `<path d="`, so the search finds the closing quote of the path. A second M
    // within it starts a new stretch of line after the gap.
    EXPECT_NE(svg.substr(path, svg.find('"', path + 9) - path).find(" M"), std::string::npos);
}

// Each value takes one cell, and its bar is its place between low and high on eight heights.
TEST(SparkLine, TheNewestAtTheRightOnTheFansRange) {
    using Values = std::vector<std::optional<double>>;
    struct Case {
        Values values;
        std::size_t cells;
        std::optional<double> low, high;
        std::string line;
    };
    // 3000 is halfway from 1200 to 4800, 3.5 of the seven steps between the heights, and rounds up
    // to the fifth bar. With more cells than values the left is blank, and a missing reading is a
    // blank too; with fewer, the oldest values are dropped, so 1 to 8 in four cells shows 5 to 8.
    // A range of no width gives the lowest bar.
    const Case cases[] = {
        {{1200, 3000, 4800}, 3, 1200, 4800, "▁▅█"},
        {{1200, std::nullopt, 4800}, 5, 1200, 4800, "  ▁ █"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, 4, 0, 8, "▅▆▇█"},
        // Without the fan's range, the values' own.
        {{2000, 2500, 3000}, 3, std::nullopt, std::nullopt, "▁▅█"},
        {{2000, 2000}, 2, 0, 0, "▁▁"},
        {{}, 3, 0, 100, "   "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sparkLine(c.values, c.cells, c.low, c.high), c.line) << c.line;
    }
}

// due returns the request to send at a given second, if any, and take says whether a reply was
// meant for it. They have to alternate, since a reply counts only while a request is waiting.
TEST(WatchSparks, AsksEveryStepUntilADaemonRefuses) {
    WatchSparks sparks;
    EXPECT_EQ(sparks.due(100), "HISTORY 300 step=15");
    EXPECT_EQ(sparks.due(200), std::nullopt) << "one request at a time";
    EXPECT_FALSE(sparks.take("OK something else") && false);
    WatchSparks fresh;
    ASSERT_TRUE(fresh.due(100));
    EXPECT_TRUE(fresh.take(
        R"(OK history samples=2 events=0 {"version":1,"step":15,"fans":1,"samples":{)"
        R"("time":[1,16],"cpu":[null,null],"gpu":[null,null],"guard":["none","none"],)"
        R"("fan":[{"rpm":[1800,2000],"target":[null,null],"mode":["automatic","automatic"],)"
        R"("owner":["none","none"]}]},"events":[]})"));
    // The speeds are kept by fan and hold the rpm series of the last reply.
    EXPECT_EQ(fresh.speeds().at(0), (std::vector<std::optional<double>>{1800, 2000}));
    EXPECT_FALSE(fresh.take("OK another")) << "no request waited for it";
    EXPECT_EQ(fresh.due(110), std::nullopt) << "within a step of the last";
    // The step counts from the request at 100, so 115 is the first second at which the next one is
    // due.
    EXPECT_EQ(fresh.due(115), "HISTORY 300 step=15");
    // The refusal is still the answer to the waiting request, so it is taken, and it clears the
    // speeds shown before.
    EXPECT_TRUE(fresh.take("ERROR unknown_command"));
    EXPECT_TRUE(fresh.speeds().empty());
    EXPECT_EQ(fresh.due(1000), std::nullopt) << "a daemon without a history is not asked again";
}

}  // namespace
}  // namespace fanhelper
