#include "daemon/curves/curve_follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {

// Found by GoogleTest beside the type, so a failure names the step.
void PrintTo(const CurveAction& action, std::ostream* out) {
    const char* kinds[] = {"none", "apply", "handBack"};
    *out << kinds[static_cast<int>(action.kind)] << ' ' << action.percent;
}

namespace {

using Kind = CurveAction::Kind;

constexpr FanRange kRange{2000, 6000};
constexpr double kManual = 1;
constexpr double kAutomatic = 0;

Curve testCurve() {
    Curve curve;
    curve.sensors = {"TC0P"};
    curve.points = {{40, 0}, {80, 100}};
    curve.hysteresis = 4;
    curve.limit = 95;
    return curve;
}

CurveAction applyAt(double percent) {
    return CurveAction{Kind::apply, percent};
}
const CurveAction kNothing{};
const CurveAction kHandBack{Kind::handBack, 0};

// Demands come out of arithmetic: equal to the last bits is too much to ask.
MATCHER_P(Is, expected, "") {
    return arg.kind == expected.kind &&
           ::testing::Matches(::testing::DoubleEq(expected.percent))(arg.percent);
}

/// A curve's fan as the tests drive it: what the last step wrote is what the
/// next tick reads, unless the test says otherwise.
class FollowedFan {
  public:
    FollowedFan() { state.curve = testCurve(); }

    /// One tick at `celsius` (nothing: no plausible reading); an apply it
    /// asks for is carried out (and succeeds) unless `carryOut` is false.
    CurveAction tick(std::optional<double> celsius, bool carryOut = true) {
        CurveFanReading reading{mode, target, kRange};
        const CurveAction action = followTick(state, celsius, reading, now);
        now += 1;
        if (carryOut && action.kind == Kind::apply) {
            mode = kManual;
            target = targetFor(kRange, action.percent);
            ++state.stepsOut;
            (void)stepEnded(state, action, true, now);
        } else if (carryOut && action.kind == Kind::handBack) {
            mode = kAutomatic;
            ++state.stepsOut;
            (void)stepEnded(state, action, true, now);
        }
        return action;
    }

    CurveFollowing state;
    double mode = kAutomatic;
    double target = 2000;
    double now = 100;
};

TEST(CurveFollower, TheHottestPlausibleReadingCounts) {
    EXPECT_EQ(hottestPlausible({}), std::nullopt);
    EXPECT_EQ(hottestPlausible({std::nullopt, 14.9, 125.1}), std::nullopt);
    EXPECT_EQ(hottestPlausible({50.0, std::nullopt, 61.5, 130.0}), 61.5);
    EXPECT_EQ(hottestPlausible({15.0, 2.0}), 15.0);
    EXPECT_EQ(hottestPlausible({125.0, 40.0}), 125.0);
}

TEST(CurveFollower, RisesAtOnceAndFallsOnlyPastTheHysteresis) {
    FollowedFan fan;
    const struct {
        double celsius;
        CurveAction action;
        double demand;
    } ticks[] = {
        {50, applyAt(25), 25},   // the start engages the fan
        {50, kNothing, 25},      // nothing changed: nothing written
        {50.2, kNothing, 25.5},  // a higher demand, but the target moves 0.5 %
        {51, applyAt(27.5), 27.5}, {48, kNothing, 27.5},  // 3 below where 27.5 was applied
        {47.5, kNothing, 27.5},                           // still not 4 below 51
        {47, applyAt(17.5), 17.5}, {46, kNothing, 17.5},
        {60, applyAt(50), 50},     {95, applyAt(100), 100},  // the limit
        {93, kNothing, 100},  // back under the limit, not yet 4 below 95
        {78, applyAt(95), 95},
    };
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.celsius);
        EXPECT_THAT(fan.tick(t.celsius), Is(t.action));
        ASSERT_TRUE(fan.state.demand);
        EXPECT_DOUBLE_EQ(*fan.state.demand, t.demand);
        EXPECT_EQ(fan.state.atLimit, t.celsius >= 95);
    }
}

TEST(CurveFollower, AFanThatDoesNotReadManualIsEngagedAtTheDemandOfTheReading) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
    // Taken back by the system: engaged again at what the curve asks now,
    // hysteresis or not.
    fan.mode = kAutomatic;
    EXPECT_THAT(fan.tick(58), Is(applyAt(45)));
    // Mode 3 (the thermal manager's) and an unreadable mode are not manual.
    fan.mode = 3;
    EXPECT_THAT(fan.tick(58), Is(applyAt(45)));
    // A target someone else wrote is moved back to the curve's.
    fan.target = 5000;
    EXPECT_THAT(fan.tick(58), Is(applyAt(45)));
    EXPECT_THAT(fan.tick(58), Is(kNothing));
}

TEST(CurveFollower, AStepNotYetDoneIsAskedForAgainAndAFanInAJobIsNotJudged) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60, /*carryOut=*/false), Is(applyAt(50)));
    EXPECT_THAT(fan.tick(62, /*carryOut=*/false), Is(applyAt(55)));
    // While a job for the fan runs, the reading still counts but nothing is
    // decided.
    EXPECT_THAT(followTick(fan.state, 70.0, std::nullopt, fan.now), Is(kNothing));
    EXPECT_EQ(fan.state.celsius, 70.0);
    EXPECT_THAT(fan.tick(70), Is(applyAt(75)));
}

TEST(CurveFollower, ThreeTicksWithoutAReadingHandTheFanBackUntilTheNextReading) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));
    EXPECT_FALSE(fan.state.failsafe);
    EXPECT_THAT(fan.tick(std::nullopt), Is(kHandBack));
    EXPECT_TRUE(fan.state.failsafe);
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));  // handed back once
    EXPECT_EQ(fan.state.celsius, std::nullopt);
    EXPECT_EQ(fan.state.missedTicks, 4);
    // The first plausible reading engages it again.
    EXPECT_THAT(fan.tick(56), Is(applyAt(40)));
    EXPECT_FALSE(fan.state.failsafe);
    // A reading between misses starts the count again.
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));
    EXPECT_THAT(fan.tick(56), Is(kNothing));
    EXPECT_THAT(fan.tick(std::nullopt), Is(kNothing));
    EXPECT_FALSE(fan.state.failsafe);
}

TEST(CurveFollower, AFailedStepLeavesTheFanToTheSystemForAWhile) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60, /*carryOut=*/false), Is(applyAt(50)));
    fan.state.stepsOut = 1;
    EXPECT_THAT(stepEnded(fan.state, applyAt(50), false, fan.now), Is(kHandBack));
    EXPECT_TRUE(fan.state.failsafe);
    EXPECT_EQ(fan.state.stepsOut, 0);
    // Readings come, but the curve waits half a minute before it tries again.
    for (int second = 0; second < 30; ++second) {
        ASSERT_THAT(fan.tick(60), Is(kNothing)) << second;
    }
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
    EXPECT_FALSE(fan.state.failsafe);
}

TEST(CurveFollower, AFanTheSystemHasAgainIsEngagedAtTheNextReading) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
    // A sleep handed it back; it still reads manual at the curve's target
    // (a machine that keeps modes through sleep), yet the curve engages it
    // again, as the system may change it meanwhile.
    fanLeftToSystem(fan.state);
    EXPECT_FALSE(fan.state.holding);
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
}

/// The state word CURVES shows for one fan's curve.
std::string stateWord(const CurveFollowing& state) {
    const std::string reply = curvesReply({{0, state}});
    return reply.substr(reply.rfind("state=") + 6);
}

TEST(CurveFollower, LeftToTheSystemBelowAutoBelowWithTheHysteresisOnTheWayDown) {
    Curve curve = testCurve();
    EXPECT_FALSE(leftToSystemAt(curve, 16, true));  // no auto-below, never
    curve.autoBelow = 50;
    const struct {
        double celsius;
        bool systemHasFan;
        bool left;
    } cases[] = {
        {49.9, true, true}, {50, true, false},   {49.9, false, false},
        {46, false, false}, {45.9, false, true}, {15, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(leftToSystemAt(curve, c.celsius, c.systemHasFan), c.left);
    }
}

TEST(CurveFollower, AutoBelowHandsTheFanBackOnceAndTheCurveTakesItAgainAtAutoBelow) {
    FollowedFan fan;
    fan.state.curve.autoBelow = 50;
    // A fan someone else left manual is handed back at the first tick.
    fan.mode = kManual;
    const struct {
        std::optional<double> celsius;
        CurveAction action;
        const char* state;
    } ticks[] = {
        {45, kHandBack, "automatic"},
        {45, kNothing, "automatic"},
        {49.9, kNothing, "automatic"},
        {50, applyAt(25), "following"},  // at auto-below: the curve's
        {47, kNothing, "following"},     // inside the hysteresis: kept
        {46, applyAt(15), "following"},  // the lower share waited as long
        {45.9, kHandBack, "automatic"},
        {48, kNothing, "automatic"},
        {60, applyAt(50), "following"},  // engaged afresh, at once
        // No reading: the fail-safe hands it back; the next reading, below
        // auto-below, finds it with the system already.
        {std::nullopt, kNothing, "following"},
        {std::nullopt, kNothing, "following"},
        {std::nullopt, kHandBack, "failsafe"},
        {45, kNothing, "automatic"},
        // A fan left to the system below auto-below is not handed back again.
        {std::nullopt, kNothing, "automatic"},
        {std::nullopt, kNothing, "automatic"},
        {std::nullopt, kNothing, "failsafe"},
        {55, applyAt(37.5), "following"},
    };
    for (const auto& t : ticks) {
        SCOPED_TRACE(t.celsius.value_or(-1));
        EXPECT_THAT(fan.tick(t.celsius), Is(t.action));
        EXPECT_EQ(stateWord(fan.state), t.state);
        if (t.action.kind == Kind::handBack) {
            EXPECT_FALSE(fan.state.holding);
            EXPECT_EQ(fan.mode, kAutomatic);
        }
    }
    // The power shown stays the last share the curve ran at.
    EXPECT_EQ(fan.state.power, 37.5);
}

// CURVES tells what the fan was driven at: a step counts once it has run and
// succeeded, not when the tick queued it.
TEST(CurveFollower, ThePowerShownIsThatOfTheLastStepThatRan) {
    FollowedFan fan;
    EXPECT_THAT(fan.tick(60), Is(applyAt(50)));
    EXPECT_EQ(fan.state.power, 50);
    const CurveAction hotter = fan.tick(70, /*carryOut=*/false);
    ASSERT_THAT(hotter, Is(applyAt(75)));
    EXPECT_EQ(fan.state.power, 50);  // queued, not run
    (void)stepEnded(fan.state, hotter, false, fan.now);
    EXPECT_EQ(fan.state.power, 50);  // failed: the fan was never at 75 %
    fan.state.stepsOut = 1;
    (void)stepEnded(fan.state, applyAt(75), true, fan.now);
    EXPECT_EQ(fan.state.power, 75);
}

TEST(CurveFollower, CurvesReplyShowsEachFanInIndexOrder) {
    std::map<int, CurveFollowing> curves;
    EXPECT_EQ(curvesReply(curves), "OK curves=0");
    curves[1].curve = testCurve();
    curves[0].curve = testCurve();
    curves[0].curve.sensors = {"TC0P", "TG0P"};
    curves[0].curve.points = {{40, 0}, {62.5, 33.3}, {80, 100}};
    curves[0].curve.hysteresis = 2.5;
    curves[0].celsius = 48.75;
    curves[0].power = 21.875;
    EXPECT_EQ(curvesReply(curves),
              "OK curves=2 | fan0: sensors=TC0P,TG0P points=40:0,62.5:33.3,80:100 "
              "hysteresis=2.5 limit=95 celsius=48.8 power=22% state=following | fan1: "
              "sensors=TC0P points=40:0,80:100 hysteresis=4 limit=95 celsius=none power=0% "
              "state=following");
    curves[0].atLimit = true;
    curves[1].failsafe = true;
    curves[1].atLimit = true;  // the fail-safe tells more
    const std::string reply = curvesReply(curves);
    EXPECT_NE(reply.find("power=22% state=limit | fan1:"), std::string::npos) << reply;
    EXPECT_NE(reply.find("power=0% state=failsafe"), std::string::npos) << reply;
}

}  // namespace
}  // namespace fanhelper
