// Steps count back from the end of the span; each averages its readings and
// keeps the last mode, owner and guard.
#include "history/history_averaging.h"

#include <gtest/gtest.h>

namespace fanhelper {
namespace {

// Builds a sample of one fan, with the same number as its speed and its target, so one expected
// column serves for both below.
HistorySample at(int64_t time, std::optional<double> cpu, std::optional<double> rpm,
                 SampledMode mode = SampledMode::manual, std::string owner = "request") {
    HistorySample sample;
    sample.time = time;
    sample.cpu = cpu;
    sample.fans.push_back(FanSample{rpm, rpm, mode, std::move(owner)});
    return sample;
}

TEST(HistoryAveraging, AveragesEachStepBackFromTheEnd) {
    // Readings are missing at different times for the temperature and the speed, so each average
    // must count its own readings.
    const std::vector<HistorySample> samples = {
        at(100, 50, 1000),
        at(105, 60, std::nullopt),
        at(110, std::nullopt, 2000, SampledMode::automatic, "none"),
        at(115, 70, 3000),
        at(120, std::nullopt, std::nullopt, SampledMode::system, "session"),
    };
    struct Case {
        const char* name;
        int step;
        int64_t end;
        std::vector<int64_t> times;
        std::vector<std::optional<double>> cpu;
        std::vector<std::optional<double>> rpm;
        std::vector<SampledMode> modes;
    };
    // A missing reading is left out of the average, not taken as 0: over all five samples the
    // temperature is (50 + 60 + 70) / 3 = 60 and the speed (1000 + 2000 + 3000) / 3 = 2000. With
    // the end at 125 the steps are (115, 125], (105, 115] and (95, 105]. The first of these holds
    // only the sample at 120, and its time is 120, not 125.
    const Case cases[] = {
        {"the sampling period leaves them",
         5,
         120,
         {100, 105, 110, 115, 120},
         {50, 60, std::nullopt, 70, std::nullopt},
         {1000, std::nullopt, 2000, 3000, std::nullopt},
         {SampledMode::manual, SampledMode::manual, SampledMode::automatic, SampledMode::manual,
          SampledMode::system}},
        // (110, 120], (100, 110], (90, 100]
        {"ten seconds",
         10,
         120,
         {100, 110, 120},
         {50, 60, 70},
         {1000, 2000, 3000},
         {SampledMode::manual, SampledMode::automatic, SampledMode::system}},
        {"one step for all", 60, 120, {120}, {60}, {2000}, {SampledMode::system}},
        {"nulls only where all were",
         10,
         125,
         {105, 115, 120},
         {55, 70, std::nullopt},
         {1000, 2500, std::nullopt},
         {SampledMode::manual, SampledMode::manual, SampledMode::system}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<HistorySample> steps = averageByStep(samples, c.step, c.end);
        // Must stop the test on a mismatch, since the loop indexes the expected columns by the
        // step's position.
        ASSERT_EQ(steps.size(), c.times.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(steps[i].time, c.times[i]);
            EXPECT_EQ(steps[i].cpu, c.cpu[i]);
            EXPECT_EQ(steps[i].fans[0].rpm, c.rpm[i]);
            EXPECT_EQ(steps[i].fans[0].target, c.rpm[i]);
            EXPECT_EQ(steps[i].fans[0].mode, c.modes[i]);
        }
    }
    // The owner comes from the sample at 120, the last in the step, even though that sample has no
    // readings.
    EXPECT_EQ(averageByStep(samples, 60, 120)[0].fans[0].owner, "session");
    EXPECT_TRUE(averageByStep({}, 60, 120).empty());
}

}  // namespace
}  // namespace fanhelper
