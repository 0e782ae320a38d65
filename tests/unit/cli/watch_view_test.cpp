// The live view's blocks: what one status event of a watching session shows.
#include "cli/watch_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {
namespace {

using Lines = std::vector<std::string>;

// Each case hands watchBlock one raw JSON event and a fixed clock text, so the heading line is
// predictable. Speeds lose their fraction (3360.4 shows as 3360), and the mode number picks the
// wording: 1 is manual, 0 automatic, 3 held by the system. Valid JSON whose fans is not a list
// ends in the same message as text that is not JSON.
TEST(WatchView, ShowsEachFanOfAStatusEvent) {
    struct Case {
        const char* json;
        Lines expected;
    };
    const Case cases[] = {
        {R"({"device":"Mac14,6","fans":[)"
         R"({"index":0,"rpm":3360.4,"min":1200,"max":4800,"mode":1,"target":3360},)"
         R"({"index":1,"rpm":2000,"min":1400,"max":5200,"mode":0,"target":2000}],"ftst":1})",
         {"05:12:09  Mac14,6  ftst=1", "fan 0: 3360 rpm, target 3360 rpm, manual (1200..4800 rpm)",
          "fan 1: 2000 rpm, target 2000 rpm, automatic (1400..5200 rpm)"}},
        // What cannot be read is a question mark, never a made-up number.
        {R"({"device":"Mac14,6","fans":[)"
         R"({"index":0,"rpm":null,"min":null,"max":null,"mode":3,"target":null}],"ftst":null})",
         {"05:12:09  Mac14,6  ftst=?",
          "fan 0: ? rpm, target ? rpm, held by the system (?..? rpm)"}},
        {R"({"device":"Macmini9,1","fans":[],"ftst":null})",
         {"05:12:09  Macmini9,1  ftst=?", "no fans"}},
        {R"({"error":"smc_unavailable"})",
         {"05:12:09", "the status cannot be read (smc_unavailable)"}},
        {R"(not json)", {"05:12:09", "an event this command cannot read"}},
        {R"({"fans":7})", {"05:12:09", "an event this command cannot read"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(watchBlock(c.json, "05:12:09"), c.expected) << c.json;
    }
}

// Samples are scaled to the fan's own min and max: with 1200..4800, 1200 gives the lowest bar,
// 3000 lies halfway, and 4800 gives the full bar. A missing sample stays a blank, so later ones
// keep their place. Speeds for index 7, which the event lacks, add no line.
TEST(WatchView, AFanWithRecentSpeedsEndsWithItsSparkLine) {
    const char* json =
        R"({"device":"Mac14,6","fans":[)"
        R"({"index":0,"rpm":4800,"min":1200,"max":4800,"mode":1,"target":4800},)"
        R"({"index":1,"rpm":2000,"min":1400,"max":5200,"mode":0,"target":2000}],"ftst":1})";
    // Fan 1 has none (yet): its line is as it always was.
    const FanSpeeds speeds = {{0, {1200, 3000, std::nullopt, 4800}}, {7, {1, 2}}};
    EXPECT_EQ(watchBlock(json, "05:12:09", speeds),
              (Lines{"05:12:09  Mac14,6  ftst=1",
                     "fan 0: 4800 rpm, target 4800 rpm, manual (1200..4800 rpm)  "
                     "                ▁▅ █",
                     "fan 1: 2000 rpm, target 2000 rpm, automatic (1400..5200 rpm)"}));
}

// The first argument is the number of lines to replace. Zero emits no escape codes; three moves
// the cursor up three lines and erases to the end of the screen, otherwise a shorter block would
// leave old lines below it.
TEST(WatchView, ARedrawnBlockReplacesTheLinesShownLast) {
    EXPECT_EQ(redrawnBlock(0, {"a", "b"}), "a\nb\n");
    EXPECT_EQ(redrawnBlock(3, {"a"}), "\x1b[3F\x1b[Ja\n");
}

}  // namespace
}  // namespace fanhelper
