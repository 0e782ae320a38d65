#include "fans/fan_power.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fans/discovery.h"
#include "sim/simulated_machine.h"
#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"
#include "tests/unit/fans/machine_fixture.h"
#include "tests/unit/fans/scripted_smc.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::floatKey;
using ::testing::IsEmpty;
using testing::MachineFixture;

// A fan whose mode takes a plain write, with the given speed range.
std::string plainFan(int n, double lowest, double highest) {
    std::string f = "F" + std::to_string(n);
    return floatKey(f + "Ac", 0) + floatKey(f + "Mn", lowest) + floatKey(f + "Mx", highest) +
           floatKey(f + "Tg", 0) + "key " + f + "Md type=\"ui8 \" size=1 attr=0xd4 value=0\n";
}

std::string outcome(const Result<std::string, FanFailure>& result) {
    return result.ok() ? result.value() : "ERROR " + result.error().message;
}

TEST(PerformSet, TargetsAreTheSameShareOfEachFansRange) {
    struct Case {
        const char* name;
        double percent;
        std::string line;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"half", 50, "OK fan_power=50% fans=2 targets=3000,2600rpm mode=manual"},
        {"third", 33.3, "OK fan_power=33% fans=2 targets=2399,2066rpm mode=manual"},
        // Below 0, not a number and -inf give 0: each fan's lowest speed.
        {"negative", -5, "OK fan_power=0% fans=2 targets=1200,1000rpm mode=manual"},
        {"nan", std::nan(""), "OK fan_power=0% fans=2 targets=1200,1000rpm mode=manual"},
        {"-inf", -inf, "OK fan_power=0% fans=2 targets=1200,1000rpm mode=manual"},
        // A negative zero is still zero, not "-0".
        {"-0", -0.0, "OK fan_power=0% fans=2 targets=1200,1000rpm mode=manual"},
        // Above 100 and +inf give 100: each fan's highest speed.
        {"250", 250, "OK fan_power=100% fans=2 targets=4800,4200rpm mode=manual"},
        {"+inf", inf, "OK fan_power=100% fans=2 targets=4800,4200rpm mode=manual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(plainFan(0, 1200, 4800) + plainFan(1, 1000, 4200));
        ASSERT_TRUE(m.smc);
        EXPECT_EQ(outcome(performSet(*m.smc, discoverFans(*m.smc), c.percent)), c.line);
    }
}

TEST(PerformSet, LeavesEveryFanManualAtItsTarget) {
    FakeClock clock;
    MachineFixture m(plainFan(0, 1200, 4800) + plainFan(1, 1000, 4200));
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "OK fan_power=50% fans=2 targets=3000,2600rpm mode=manual");
    // Each fan is engaged and given its target before the next one.
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ElementsAre("F0Md", "F0Tg", "F1Md", "F1Tg"));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(m.smc->readNumber("F0Tg"), 3000);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 1);
    EXPECT_EQ(m.smc->readNumber("F1Tg"), 2600);
}

TEST(PerformSet, PlanningFailuresWriteNothing) {
    struct Case {
        const char* name;
        std::string machine;  // fan 0 is always plannable
        std::string message;
    };
    const std::string fan0 = plainFan(0, 1200, 4800);
    const std::string fan1Base = floatKey("F1Ac", 0) + floatKey("F1Tg", 0) +
                                 "key F1Md type=\"ui8 \" size=1 attr=0xd4 value=0\n";
    const Case cases[] = {
        {"second fan without highest key", fan0 + fan1Base + floatKey("F1Mn", 1000),
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=none"},
        {"second fan without lowest key", fan0 + fan1Base + floatKey("F1Mx", 4000),
         "fan_range_unavailable fan=1 min_key=none max_key=F1Mx"},
        {"second fan without limits", fan0 + fan1Base,
         "fan_range_unavailable fan=1 min_key=none max_key=none"},
        {"highest equal to lowest",
         fan0 + fan1Base + floatKey("F1Mn", 2000) + floatKey("F1Mx", 2000),
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=F1Mx"},
        {"highest reads 0", fan0 + fan1Base + floatKey("F1Mn", -100) + floatKey("F1Mx", 0),
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=F1Mx"},
        // A key that is present but unreadable is named all the same.
        {"lowest unreadable",
         fan0 + fan1Base + floatKey("F1Mx", 4000) +
             "key F1Mn type=\"flt \" size=4 attr=0x80 value=1000 read-result=0x85\n",
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=F1Mx"},
        {"highest undecodable",
         fan0 + fan1Base + floatKey("F1Mn", 1000) +
             "key F1Mx type=\"ch8*\" size=1 attr=0x80 bytes=41\n",
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=F1Mx"},
        {"highest not a number",
         fan0 + fan1Base + floatKey("F1Mn", 1000) +
             "key F1Mx type=\"flt \" size=4 attr=0x80 bytes=0000c07f\n",
         "fan_range_unavailable fan=1 min_key=F1Mn max_key=F1Mx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(c.machine);
        ASSERT_TRUE(m.smc);
        auto fans = discoverFans(*m.smc);
        ASSERT_EQ(fans.size(), 2u);
        m.recorder->clearLog();
        EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)), "ERROR " + c.message);
        EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), IsEmpty());
        EXPECT_THAT(clock.sleeps(), IsEmpty());
    }
}

TEST(PerformSet, NoFansTouchesNothing) {
    MachineFixture m(plainFan(0, 1200, 4800));
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(outcome(performSet(*m.smc, {}, 50)), "ERROR no_fan");
    EXPECT_THAT(m.recorder->log(), IsEmpty());
}

// Fan 1's mode write is refused and there is no Ftst. The rollback writes
// the failing fan too: a write of its engagement may still be on its way.
TEST(PerformSet, SecondEngagementFailingRollsBackEveryFanItWrote) {
    FakeClock clock;
    MachineFixture m(plainFan(0, 1200, 4800) + floatKey("F1Ac", 0) + floatKey("F1Mn", 1000) +
                     floatKey("F1Mx", 4200) + floatKey("F1Tg", 0) +
                     "key F1Md type=\"ui8 \" size=1 attr=0xd4 value=0 write-result=0x85\n");
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "ERROR mode_write_failed fan=1 detail=smc_result_0x85 key=F1Md");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes),
                ElementsAre("F0Md", "F0Tg", "F1Md", "F0Md", "F1Md"));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
}

// Fan 0's mode takes only with Ftst set; fan 1's target is clamped below the
// plan, so its read-back fails.
const char* const kUnlockThenMismatch = R"(
key F0Ac type="flt " size=4 attr=0x80 value=0
key F0Mn type="flt " size=4 attr=0x80 value=1200
key F0Mx type="flt " size=4 attr=0x80 value=4800
key F0Tg type="flt " size=4 attr=0xd4 value=0
key F0Md type="ui8 " size=1 attr=0xd4 value=0 locked-by=Ftst
key F1Ac type="flt " size=4 attr=0x80 value=0
key F1Mn type="flt " size=4 attr=0x80 value=1000
key F1Mx type="flt " size=4 attr=0x80 value=4200
key F1Tg type="flt " size=4 attr=0xd4 value=0 clamp=0..2000
key F1Md type="ui8 " size=1 attr=0xd4 value=0
key Ftst type="ui8 " size=1 attr=0xd4 value=0
)";

TEST(PerformSet, ReadBackFailingAfterAnUnlockRollsBackAndReleasesFtst) {
    FakeClock clock;
    MachineFixture m(kUnlockThenMismatch);
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "ERROR target_readback_mismatch fan=1 expected=2600 actual=2000");
    // Both modes go back (fan 0's while Ftst is still held), then Ftst.
    EXPECT_THAT(
        m.recorder->keysOf(kSMCWriteBytes),
        ElementsAre("F0Md", "Ftst", "F0Md", "F0Tg", "F1Md", "F1Tg", "F0Md", "F1Md", "Ftst"));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
}

// A mode clamped to 0 never reads 1, even unlocked.
std::string refusingFan(int n) {
    std::string f = "F" + std::to_string(n);
    return floatKey(f + "Ac", 0) + floatKey(f + "Mn", 1000) + floatKey(f + "Mx", 4000) +
           floatKey(f + "Tg", 0) + "key " + f +
           "Md type=\"ui8 \" size=1 attr=0xd4 value=0 clamp=0..0\n";
}
const std::string kFtst = "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=0\n";

TEST(PerformSet, LoneFanRejectedAfterItsUnlockIsWrittenBackAndFtstReleased) {
    FakeClock clock;
    MachineFixture m(refusingFan(0) + kFtst);
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "ERROR thermal_manager_rejected fan=0 detail=ok");
    // Its mode is written back once more, and the Ftst its engagement set
    // goes once no fan reads manual.
    auto writes = m.recorder->keysOf(kSMCWriteBytes);
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "F0Md"), 32);
    EXPECT_EQ(writes.back(), "Ftst");
    EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
}

// Fan 1's plain write is refused for lack of privilege, which ends the set
// before any unlock: the Ftst someone else set stays.
// A mode that shows its writes only after the set has given up (a machine
// slower than every wait of the engagement): the set is rejected, and the
// last of its writes would then show. The rollback's own 0 replaces it, so
// the fan ends automatic, and the unlock goes.
TEST(PerformSet, AnEngagementThatFailsLateLeavesTheFanAutomaticOnceItsWritesShow) {
    FakeClock clock;
    testing::ScriptedFixture f;
    f.script->setNumber("F1Mn", "flt ", 1400);
    f.script->setNumber("F1Mx", "flt ", 5200);
    f.script->setNumber("F1Tg", "flt ", 2000);
    f.script->setNumber("F1Md", "ui8 ", 0);
    f.script->setNumber("Ftst", "ui8 ", 0);
    auto late = std::make_shared<bool>(true);
    f.script->onRead("F1Md", [late](int) -> std::optional<double> {
        return *late ? std::optional<double>(0) : std::nullopt;
    });
    const std::vector<Fan> fans = {Fan{1, "F1Ac", "F1Tg", "F1Md", "F1Mn", "F1Mx"}};
    SetRequest request;
    request.percent = 60;
    request.fan = 1;
    EXPECT_EQ(outcome(performSet(*f.smc, fans, request)),
              "ERROR thermal_manager_rejected fan=1 detail=ok");
    *late = false;
    EXPECT_EQ(f.script->number("F1Md"), 0);
    EXPECT_EQ(f.script->number("Ftst"), 0);
}

TEST(PerformSet, FtstIsReleasedOnlyWhenAnEngagementOfTheSetUsedIt) {
    FakeClock clock;
    MachineFixture m(plainFan(0, 1200, 4800) + floatKey("F1Ac", 0) + floatKey("F1Mn", 1000) +
                     floatKey("F1Mx", 4200) + floatKey("F1Tg", 0) +
                     "key F1Md type=\"ui8 \" size=1 attr=0xd4 value=0 "
                     "write-call-error=0xe00002c1\n" +
                     "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1\n");
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    // As root the refusal is the system withholding the key, and the set
    // stops before it touches any fan; otherwise it asks for root.
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              geteuid() == 0 ? "ERROR key_refused fan=1 key=F1Md" : "ERROR root_required");
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);
}

// A fan whose thermal manager accepts a plain manual write, lets the one read
// that checks it see 1, and then takes the fan back into its mode 3; with
// `unless` the unlock key spares writes made while it is held.
std::string reclaimedFan(int n, double lowest, double highest, const std::string& unless) {
    std::string f = "F" + std::to_string(n);
    return floatKey(f + "Ac", 0) + floatKey(f + "Mn", lowest) + floatKey(f + "Mx", highest) +
           floatKey(f + "Tg", 0) + "key " + f +
           "Md type=\"ui8 \" size=1 attr=0xd4 value=0 system-mode=3 reclaim-after-reads=1" +
           unless + "\n";
}
const std::string kSparedByFtst = " reclaim-unless=Ftst";

// Taken back after its target was verified, fan 0 is engaged again through
// the unlock, and its target written again; fan 1, whose plain write comes
// while Ftst is held, keeps it.
TEST(PerformSet, AFanTakenBackAfterItsPlainWriteIsEngagedThroughTheUnlock) {
    FakeClock clock;
    MachineFixture m(reclaimedFan(0, 1200, 4800, kSparedByFtst) +
                     reclaimedFan(1, 1000, 4200, kSparedByFtst) + kFtst);
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "OK fan_power=50% fans=2 targets=3000,2600rpm mode=manual");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes),
                ElementsAre("F0Md", "F0Tg", "Ftst", "F0Md", "F0Tg", "F1Md", "F1Tg"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{3.0});
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 1);
    EXPECT_EQ(m.smc->readNumber("F0Tg"), 3000);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);
}

// A fan taken back is not engaged: when the unlock path then fails, the set
// fails as at any engagement, and every fan it wrote goes back (the system's
// stores its written 0 as 3). Ftst is released when an engagement of this
// set used it.
TEST(PerformSet, AFanTakenBackThatTheUnlockCannotHoldFailsTheSet) {
    struct Case {
        const char* name;
        std::string fan1;
        std::string ftst;
        std::string message;
        std::vector<std::string> writes;
        double ftstAfter;
    };
    const Case cases[] = {
        {"the unlock is refused",
         reclaimedFan(1, 1000, 4200, kSparedByFtst),
         "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=0 write-result=0x85\n",
         "unlock_failed fan=1 detail=smc_result_0x85",
         {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst", "Ftst", "Ftst", "Ftst", "Ftst", "F0Md", "F1Md"},
         0},
        // Unlocked, the mode reads 1 once more and is taken back again.
        {"taken back again with the unlock held",
         reclaimedFan(1, 1000, 4200, ""),
         kFtst,
         "thermal_manager_rejected fan=1 detail=ok",
         {"F0Md", "F0Tg", "F1Md", "F1Tg", "Ftst", "F1Md", "F1Tg", "F0Md", "F1Md", "Ftst"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(plainFan(0, 1200, 4800) + c.fan1 + c.ftst);
        ASSERT_TRUE(m.smc);
        auto fans = discoverFans(*m.smc);
        m.recorder->clearLog();
        EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)), "ERROR " + c.message);
        EXPECT_EQ(m.recorder->keysOf(kSMCWriteBytes), c.writes);
        EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
        EXPECT_EQ(m.smc->readNumber("F1Md"), 3) << "the system's";
        EXPECT_EQ(m.smc->readNumber("Ftst"), c.ftstAfter);
    }
}

TEST(PerformSet, UnexpectedErrorIsFanControlFailedAndRollsBack) {
    FakeClock clock;
    testing::ScriptedFixture f;
    f.script->setNumber("F0Mn", "flt ", 1200);
    f.script->setNumber("F0Mx", "flt ", 4800);
    f.script->setNumber("F0Md", "ui8 ", 0);
    f.script->setNumber("F0Tg", "flt ", 0);
    f.script->onWrite("F0Tg", [](int, double) -> testing::ScriptedSmc::WriteAnswer {
        throw std::runtime_error("transport broke");
    });
    const std::vector<Fan> fans = {Fan{0, "F0Ac", "F0Tg", "F0Md", "F0Mn", "F0Mx"}};
    EXPECT_EQ(outcome(performSet(*f.smc, fans, 50)), "ERROR fan_control_failed");
    EXPECT_THAT(f.script->writesTo("F0Md"), ElementsAre(1, 0));
}

TEST(PerformSetRequest, SpeedsAndSingleFans) {
    struct Case {
        const char* name;
        SetRequest request;
        std::string line;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"rpm on every fan",
         {std::nullopt, 3000, std::nullopt},
         "OK fan_rpm=3000 fans=2 targets=3000,3000rpm mode=manual",
         {"F0Md", "F0Tg", "F1Md", "F1Tg"}},
        // Each fan clamps into its own range; the line keeps the speed asked.
        {"rpm above one fan's highest",
         {std::nullopt, 4500, std::nullopt},
         "OK fan_rpm=4500 fans=2 targets=4500,4200rpm mode=manual",
         {"F0Md", "F0Tg", "F1Md", "F1Tg"}},
        {"rpm below every lowest",
         {std::nullopt, 10, std::nullopt},
         "OK fan_rpm=10 fans=2 targets=1200,1000rpm mode=manual",
         {"F0Md", "F0Tg", "F1Md", "F1Tg"}},
        {"share of one fan",
         {50, std::nullopt, 1},
         "OK fan_power=50% fans=1 targets=2600rpm mode=manual fan=1",
         {"F1Md", "F1Tg"}},
        {"share of one fan clamped",
         {180, std::nullopt, 0},
         "OK fan_power=100% fans=1 targets=4800rpm mode=manual fan=0",
         {"F0Md", "F0Tg"}},
        {"rpm of one fan",
         {std::nullopt, 3000, 0},
         "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=0",
         {"F0Md", "F0Tg"}},
        {"rpm wins over a share",
         {10, 2000, 1},
         "OK fan_rpm=2000 fans=1 targets=2000rpm mode=manual fan=1",
         {"F1Md", "F1Tg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(plainFan(0, 1200, 4800) + plainFan(1, 1000, 4200));
        ASSERT_TRUE(m.smc);
        auto fans = discoverFans(*m.smc);
        m.recorder->clearLog();
        EXPECT_EQ(outcome(performSet(*m.smc, fans, c.request)), c.line);
        EXPECT_EQ(m.recorder->keysOf(kSMCWriteBytes), c.writes);
    }
}

TEST(PerformSetRequest, FanThatIsNotThereTouchesNothing) {
    struct Case {
        int fan;
        bool withFans;
        std::string message;
    };
    // Without fans there is no fan to name: no_fan, as for a set of every fan.
    for (const Case& c :
         {Case{2, true, "ERROR no_such_fan fan=2"}, Case{-1, true, "ERROR no_such_fan fan=-1"},
          Case{0, false, "ERROR no_fan"}}) {
        SCOPED_TRACE(c.fan);
        MachineFixture m(plainFan(0, 1200, 4800) + plainFan(1, 1000, 4200));
        ASSERT_TRUE(m.smc);
        auto fans = c.withFans ? discoverFans(*m.smc) : std::vector<Fan>{};
        m.recorder->clearLog();
        EXPECT_EQ(outcome(performSet(*m.smc, fans, SetRequest{50, std::nullopt, c.fan})),
                  c.message);
        EXPECT_THAT(m.recorder->log(), IsEmpty());
    }
}

class RecordingProgress final : public SetProgress {
  public:
    void engaging(const Fan& fan) override { add("engaging", fan, ""); }
    void unlocking(const Fan& fan) override { add("unlocking", fan, ""); }
    void engaged(const Fan& fan) override { add("engaged", fan, ""); }
    void targetVerified(const Fan& fan, double rpm) override {
        add("verified", fan, " " + std::to_string(static_cast<int>(rpm)));
    }
    std::vector<std::string> steps;

  private:
    void add(const std::string& step, const Fan& fan, const std::string& extra) {
        steps.push_back(step + " " + std::to_string(fan.index) + extra);
    }
};

TEST(PerformSetRequest, ProgressFollowsEachStep) {
    FakeClock clock;
    // Fan 0's mode takes only with Ftst set; fan 1's plain write takes.
    MachineFixture m(floatKey("F0Ac", 0) + floatKey("F0Mn", 1200) + floatKey("F0Mx", 4800) +
                     floatKey("F0Tg", 0) +
                     "key F0Md type=\"ui8 \" size=1 attr=0xd4 value=0 locked-by=Ftst\n" +
                     plainFan(1, 1000, 4200) + kFtst);
    ASSERT_TRUE(m.smc);
    RecordingProgress progress;
    EXPECT_EQ(outcome(performSet(*m.smc, discoverFans(*m.smc),
                                 SetRequest{std::nullopt, 3000, std::nullopt}, &progress)),
              "OK fan_rpm=3000 fans=2 targets=3000,3000rpm mode=manual");
    EXPECT_THAT(progress.steps,
                ElementsAre("engaging 0", "unlocking 0", "engaged 0", "verified 0 3000",
                            "engaging 1", "engaged 1", "verified 1 3000"));
}

// On the default machine fan modes take only with Ftst set and show 0.3 s
// after their write. A set of fan 0 whose target write is refused hands the
// fan back; when it returns, the mode reads automatic and the Ftst it wrote
// is released, since no other fan is manual.
TEST(PerformSetRequest, AFailedSetOfOneFanReleasesItsUnlockOnceItsModeShows) {
    FANHELPER_REQUIRE_ROOT();  // the default machine takes writes from root alone
    FakeClock clock;
    std::string text = defaultMachineText();
    const std::string target = "value=1800 clamp=0..6000";
    text.replace(text.find(target), target.size(), target + " write-result=0x85");
    MachineFixture m(text);
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(outcome(performSet(*m.smc, discoverFans(*m.smc), SetRequest{50, std::nullopt, 0})),
              "ERROR target_write_failed fan=0 detail=smc_result_0x85");
    EXPECT_EQ(m.smc->readNumber("F0md"), 0);
    EXPECT_EQ(m.smc->readNumber("F1md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
}

// A fan taken back is engaged a second time, through the unlock.
TEST(PerformSetRequest, ProgressOfAFanTakenBackShowsItEngagedAgain) {
    FakeClock clock;
    MachineFixture m(reclaimedFan(0, 1200, 4800, kSparedByFtst) + kFtst);
    ASSERT_TRUE(m.smc);
    RecordingProgress progress;
    EXPECT_EQ(outcome(performSet(*m.smc, discoverFans(*m.smc),
                                 SetRequest{std::nullopt, 3000, std::nullopt}, &progress)),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual");
    EXPECT_THAT(progress.steps, ElementsAre("engaging 0", "engaged 0", "unlocking 0", "engaged 0",
                                            "verified 0 3000"));
}

// Fan 0 is manual from an earlier set; fan 1 takes its mode only unlocked and
// its target is clamped below the plan, so the set of fan 1 rolls back.
TEST(PerformSetRequest, RollbackOfOneFanKeepsTheUnlockAnotherManualFanHas) {
    FakeClock clock;
    MachineFixture m(floatKey("F0Ac", 0) + floatKey("F0Mn", 1200) + floatKey("F0Mx", 4800) +
                     floatKey("F0Tg", 3000) + "key F0Md type=\"ui8 \" size=1 attr=0xd4 value=1\n" +
                     floatKey("F1Ac", 0) + floatKey("F1Mn", 1000) + floatKey("F1Mx", 4200) +
                     "key F1Tg type=\"flt \" size=4 attr=0xd4 value=0 clamp=0..2000\n"
                     "key F1Md type=\"ui8 \" size=1 attr=0xd4 value=0 locked-by=Ftst\n" +
                     kFtst);
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    EXPECT_EQ(outcome(performSet(*m.smc, fans, SetRequest{std::nullopt, 3000, 1})),
              "ERROR target_readback_mismatch fan=1 expected=3000 actual=2000");
    EXPECT_EQ(m.smc->readNumber("F1Md"), 0);
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);
}

// Fan 0 reads manual, but a return's write of 0 it accepted a moment ago is
// still to show (its mode shows writes 1.5 s late). A set that knows of that
// write engages the fan anew, so that its OK is still true once the 0 would
// have shown.
TEST(PerformSetRequest, AFanWhoseReturnIsStillToShowIsEngagedAnew) {
    FakeClock clock;
    MachineFixture m(floatKey("F0Ac", 0) + floatKey("F0Mn", 1200) + floatKey("F0Mx", 4800) +
                     floatKey("F0Tg", 3000) +
                     "key F0Md type=\"ui8 \" size=1 attr=0xd4 value=1 delay=1.5 "
                     "pending=00@1001\n");
    ASSERT_TRUE(m.smc);
    const std::vector<Fan> fans = discoverFans(*m.smc);
    ModeWrites writes;
    writes.accepted(fans, 0, clock.now() - 0.5);
    EXPECT_EQ(outcome(performSet(*m.smc, fans, SetRequest{50, std::nullopt, 0}, nullptr, &writes)),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0");
    clock.advance(3);
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(writes.last(0), (ModeWrite{1, 1000}));
}

}  // namespace
}  // namespace fanhelper
