/*
 * Plays scripted timelines against a ThermalGuard and checks which guard it reports after each
 * moment. A story builds one guard with its own ceiling, then feeds it pressure notices and
 * temperature looks stamped with plain seconds, so nothing waits on a real clock. Every step ends
 * with a tick, because letting go depends on time passing and not only on new input. The other two
 * tests cover free functions: one picks the hottest CPU or GPU reading, the other turns pressure
 * words into levels and back.
 */
#include "daemon/thermal_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {
namespace {

using P = ThermalPressure;

// One step of a guard's story: at `at` seconds, a pressure notice or a look
// (or only the clock, when neither), then the guard it should show.
struct Step {
    // Seconds on the story's own clock. The steps of a story are listed in rising order, and this
    // value stamps every call the step makes.
    double at;
    std::optional<P> pressure;
    // Two layers of absence: an empty outer optional means no look was taken, an empty inner one
    // means a look that found no reading. Only the second reaches looked().
    std::optional<std::optional<double>> look;
    GuardKind expected;
};

struct Story {
    std::string name;
    double ceiling;
    std::vector<Step> steps;
};

// Typed as optional<double> so that it fills the inner layer of Step::look. A bare std::nullopt
// would empty the outer layer, and the step would make no look at all.
constexpr std::optional<double> none = std::nullopt;

TEST(ThermalGuard, EngagesAndLetsGoAsTheRulesSay) {
    // In the first story calm begins at 2, so the guard still holds at 61.9 and is gone at 62,
    // exactly 60 seconds on. In the second, sleeping at 30 voids the calm begun at 1, so release
    // moves from 61 to 91. The ceiling counts the same way from its last cool look: 81.0 at 145 is
    // too warm for a ceiling of 90, cool starts again at 150 and the guard goes at 210.
    const std::vector<Story> stories{
        {"heavy or worse engages, moderate is calm",
         100,
         {{0, P::moderate, {}, GuardKind::none},
          {1, P::heavy, {}, GuardKind::thermal},
          {2, P::moderate, {}, GuardKind::thermal},
          {61.9, {}, {}, GuardKind::thermal},
          {62, {}, {}, GuardKind::none}}},
        {"trapping and sleeping engage too",
         100,
         {{0, P::trapping, {}, GuardKind::thermal},
          {1, P::nominal, {}, GuardKind::thermal},
          {30, P::sleeping, {}, GuardKind::thermal},
          {31, P::nominal, {}, GuardKind::thermal},
          {90, {}, {}, GuardKind::thermal},
          {91, {}, {}, GuardKind::none}}},
        {"heavy again restarts the calm minute",
         100,
         {{0, P::heavy, {}, GuardKind::thermal},
          {10, P::nominal, {}, GuardKind::thermal},
          {50, P::heavy, {}, GuardKind::thermal},
          {55, P::nominal, {}, GuardKind::thermal},
          {110, {}, {}, GuardKind::thermal},
          {115, {}, {}, GuardKind::none}}},
        {"a calm level alone never engages",
         100,
         {{0, P::nominal, {}, GuardKind::none}, {100, {}, {}, GuardKind::none}}},
        {"the ceiling needs three looks in a row",
         90,
         {{0, {}, 95.0, GuardKind::none},
          {5, {}, 90.0, GuardKind::none},
          {10, {}, 89.9, GuardKind::none},  // the row is broken
          {15, {}, 91.0, GuardKind::none},
          {20, {}, 92.0, GuardKind::none},
          {25, {}, 90.0, GuardKind::ceiling}}},
        {"let go only 10 below the ceiling for a minute",
         90,
         {{0, {}, 95.0, GuardKind::none},
          {5, {}, 95.0, GuardKind::none},
          {10, {}, 95.0, GuardKind::ceiling},
          {15, {}, 85.0, GuardKind::ceiling},  // under it but not cool
          {80, {}, 80.1, GuardKind::ceiling},
          {85, {}, 80.0, GuardKind::ceiling},
          {140, {}, 79.0, GuardKind::ceiling},
          {145, {}, 81.0, GuardKind::ceiling},  // warm again: the minute restarts
          {150, {}, 70.0, GuardKind::ceiling},
          {210, {}, 70.0, GuardKind::none}}},
        {"no reading never engages nor counts as cool",
         90,
         {{0, {}, none, GuardKind::none},
          {5, {}, 95.0, GuardKind::none},
          {10, {}, 95.0, GuardKind::none},
          {15, {}, 95.0, GuardKind::ceiling},
          {20, {}, none, GuardKind::ceiling},
          {200, {}, none, GuardKind::ceiling}}},
        {"ceiling 0 is off",
         0,
         {{0, {}, 150.0, GuardKind::none},
          {5, {}, 150.0, GuardKind::none},
          {10, {}, 150.0, GuardKind::none}}},
        {"thermal is named first; the ceiling outlasts it",
         90,
         {{0, {}, 95.0, GuardKind::none},
          {5, {}, 95.0, GuardKind::none},
          {10, P::heavy, 95.0, GuardKind::thermal},
          {11, P::nominal, {}, GuardKind::thermal},
          {71, {}, 95.0, GuardKind::ceiling}}},
    };
    for (const Story& story : stories) {
        // Only the ceiling is set here; the calm minute, the three looks and the margin of 10 are
        // what the guard uses when told nothing else.
        ThermalGuard guard(ThermalGuardRules{.ceiling = story.ceiling});
        for (const Step& step : story.steps) {
            if (step.pressure) {
                guard.pressureIs(*step.pressure, step.at);
            }
            if (step.look) {
                guard.looked(*step.look, step.at);
            }
            // Needed even without input: the release at 62 in the first story comes through this
            // call alone.
            guard.tick(step.at);
            // In the last story heavy pressure and the third hot look both arrive at 10 and
            // thermal is shown. Once its minute is up at 71, the ceiling engaged underneath
            // appears.
            EXPECT_EQ(guard.kind(), step.expected) << story.name << " at " << step.at;
        }
    }
}

TEST(ThermalGuard, HottestIsOverCpuAndGpuSensorsOnly) {
    // The values that must not count are the highest ones, 120.0, 99.0 and 200.0, so letting any
    // of them in would change the answer. The key "T" has no second letter to tell its kind by.
    const std::vector<SensorReading> readings{
        {"TA0P", "flt ", 120.0},  // ambient: not counted
        {"Tp01", "flt ", 61.0},         {"Te05", "flt ", 70.5},
        {"TC0P", "sp78", 64.0},         {"Tg0f", "flt ", 55.0},
        {"TG0D", "sp78", std::nullopt}, {"Tm02", "flt ", 99.0},  // memory: not counted
        {"T", "flt ", 200.0},
    };
    // Te05 wins over 61.0, 64.0 and 55.0. TG0D is of a counted kind but has no value, and must be
    // passed over without ending the search.
    EXPECT_EQ(hottestCpuOrGpu(readings), 70.5);
    EXPECT_EQ(hottestCpuOrGpu({{"TA0P", "flt ", 40.0}}), std::nullopt);
    EXPECT_EQ(hottestCpuOrGpu({}), std::nullopt);
}

TEST(ThermalGuard, PressureWordsReadBackAndUnknownIsNoLevel) {
    // The unknown level is left out because it goes one way only: it has a word to print, but
    // reading that word gives no level.
    for (P level : {P::nominal, P::moderate, P::heavy, P::trapping, P::sleeping}) {
        EXPECT_EQ(pressureNamed(pressureName(level)), level);
    }
    EXPECT_EQ(pressureName(P::unknown), "unknown");
    EXPECT_EQ(pressureNamed("unknown"), std::nullopt);
    EXPECT_EQ(pressureNamed("Heavy"), std::nullopt);
}

}  // namespace
}  // namespace fanhelper
