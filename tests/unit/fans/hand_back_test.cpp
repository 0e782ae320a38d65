#include "fans/hand_back.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fans/discovery.h"
#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/fans/machine_fixture.h"
#include "tests/unit/fans/scripted_smc.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::floatKey;
using ::testing::IsEmpty;
using testing::MachineFixture;

TEST(HandBackRules, PausesMayUnlockAndRetries) {
    EXPECT_EQ(handBackRetryPause(1), 0.25);
    EXPECT_EQ(handBackRetryPause(2), 0.5);
    EXPECT_EQ(handBackRetryPause(4), 2);
    EXPECT_EQ(handBackRetryPause(40), 2);

    // A fan's first attempt unlocks whatever time is left; later ones only
    // while a whole unlocked switch fits; a sleep's never.
    EXPECT_TRUE(handBackMayUnlock(HandBackRoute::withUnlock, true, 1));
    EXPECT_TRUE(handBackMayUnlock(HandBackRoute::withUnlock, false, 40));
    EXPECT_FALSE(handBackMayUnlock(HandBackRoute::withUnlock, false, 20));
    EXPECT_FALSE(handBackMayUnlock(HandBackRoute::plainOnly, true, 100));

    EXPECT_TRUE(handBackWorthRetrying(SMCError::Kind::smcResult));
    EXPECT_TRUE(handBackWorthRetrying(SMCError::Kind::callFailed));
    EXPECT_FALSE(handBackWorthRetrying(SMCError::Kind::keyNotFound));
    EXPECT_FALSE(handBackWorthRetrying(SMCError::Kind::notPrivileged));
    EXPECT_FALSE(handBackWorthRetrying(SMCError::Kind::refused));

    EXPECT_EQ(handBackReason("auto_write_failed fan=1 detail=smc_result_0x85"), "smc_result_0x85");
    EXPECT_EQ(handBackReason("thermal_manager_rejected_auto fan=0"),
              "thermal_manager_rejected_auto");

    EXPECT_EQ(stopHandBack(100).deadline, 180);
    EXPECT_EQ(sleepHandBack(100).deadline, 118);
    EXPECT_EQ(sleepHandBack(100).route, HandBackRoute::plainOnly);
}

// Two fans left manual by an unlocked set (Ftst 1) whose modes take only
// while Ftst is held.
std::string lockedFan(int n, const std::string& extra = "") {
    const std::string f = "F" + std::to_string(n);
    return floatKey(f + "Ac", 2000) + floatKey(f + "Tg", 2000) + "key " + f +
           "Md type=\"ui8 \" size=1 attr=0xd4 value=1 locked-by=Ftst" + extra + "\n";
}
const std::string kHeldUnlock = "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1\n";

TEST(HandBack, TriesEveryFanRetriesWhatFailedAndKeepsFtstForTheOneStillManual) {
    FakeClock clock;
    MachineFixture m(lockedFan(0, " write-result=0x85") + lockedFan(1) + kHeldUnlock);
    ASSERT_TRUE(m.smc);
    const std::vector<Fan> fans = discoverFans(*m.smc);
    const HandBackResult result = handBack(*m.smc, fans, fans, commandHandBack(clock.now()));
    EXPECT_THAT(result.returned, ElementsAre(1));
    ASSERT_EQ(result.notReturned.size(), 1u);
    EXPECT_EQ(result.notReturned[0].fan, 0);
    EXPECT_EQ(result.notReturned[0].reason, "thermal_manager_rejected_auto");
    EXPECT_EQ(result.notReturnedList(), "0");
    EXPECT_FALSE(result.unlockReleased);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1) << "fan 0 still manual needs it";
    // Tried again after the first attempt, and given up once the deadline
    // passed (no retry begins after it).
    const auto writes = m.recorder->keysOf(kSMCWriteBytes);
    EXPECT_GT(std::count(writes.begin(), writes.end(), "F0Md"), 32);
    EXPECT_LT(clock.totalSlept(), 31.6 + 10 + 2);
}

// A missing key does not come back: one attempt, no retries.
TEST(HandBack, AMissingModeKeyIsNotRetried) {
    FakeClock clock;
    MachineFixture m(lockedFan(1) + kHeldUnlock);
    ASSERT_TRUE(m.smc);
    const std::vector<Fan> fans = {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt},
                                   discoverFans(*m.smc).at(0)};
    HandBackPlan plan = sleepHandBack(clock.now());
    const HandBackResult result = handBack(*m.smc, fans, fans, plan);
    EXPECT_THAT(result.returned, ElementsAre(1));
    ASSERT_EQ(result.notReturned.size(), 1u);
    EXPECT_EQ(result.notReturned[0].reason, "key_not_found_F0Md");
    EXPECT_LT(clock.totalSlept(), 2);
}

// The sleep's hand-back makes no unlock and ends by its deadline, however
// the fans fail; a write shown late is found on the next round.
TEST(HandBack, SleepsHandBackIsPlainAndEndsByItsDeadline) {
    {
        FakeClock clock;
        MachineFixture m(lockedFan(0, " clamp=1..1") + lockedFan(1, " clamp=1..1") + kHeldUnlock);
        ASSERT_TRUE(m.smc);
        const std::vector<Fan> fans = discoverFans(*m.smc);
        const HandBackResult result = handBack(*m.smc, fans, fans, sleepHandBack(clock.now()));
        EXPECT_THAT(result.returned, IsEmpty());
        EXPECT_EQ(result.notReturnedList(), "0,1");
        EXPECT_LE(clock.totalSlept(), 18 + 1e-6);
        EXPECT_GT(clock.totalSlept(), 16);
        const auto writes = m.recorder->keysOf(kSMCWriteBytes);
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "Ftst"), 0) << "no unlock";
    }
    {
        FakeClock clock;
        MachineFixture m(lockedFan(0, " delay=2") + kHeldUnlock);
        ASSERT_TRUE(m.smc);
        const std::vector<Fan> fans = discoverFans(*m.smc);
        const HandBackResult result = handBack(*m.smc, fans, fans, sleepHandBack(clock.now()));
        EXPECT_THAT(result.returned, ElementsAre(0));
        EXPECT_TRUE(result.unlockReleased);
        EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
    }
}

// The stop's: the unlock while a whole switch fits, plain writes after, and
// done by 80 s, inside launchd's 90 s.
TEST(HandBack, StopsHandBackEndsByItsDeadline) {
    FakeClock clock;
    MachineFixture m(lockedFan(0, " clamp=1..1") + lockedFan(1, " clamp=1..1") + kHeldUnlock);
    ASSERT_TRUE(m.smc);
    const std::vector<Fan> fans = discoverFans(*m.smc);
    const HandBackResult result = handBack(*m.smc, fans, fans, stopHandBack(clock.now()));
    EXPECT_EQ(result.notReturnedList(), "0,1");
    EXPECT_GT(clock.totalSlept(), 63);
    EXPECT_LE(clock.totalSlept(), 80 + 1e-6);
}

// One write fails, whichever it is: the hand-back still ends with both fans
// automatic and Ftst released, on either route.
TEST(HandBack, AFailedWriteAnywhereInTheHandBackIsRetried) {
    for (HandBackRoute route : {HandBackRoute::withUnlock, HandBackRoute::plainOnly}) {
        size_t cleanWrites = 0;
        for (int failing = 0;; ++failing) {
            SCOPED_TRACE(std::string(route == HandBackRoute::withUnlock ? "unlock" : "plain") +
                         " write " + std::to_string(failing));
            FakeClock clock;
            testing::ScriptedFixture f;
            for (const char* key : {"F0Md", "F1Md"}) {
                f.script->setNumber(key, "ui8 ", 1);
            }
            f.script->setNumber("Ftst", "ui8 ", 1);
            auto count = std::make_shared<int>(0);
            for (const char* key : {"F0Md", "F1Md", "Ftst"}) {
                f.script->onWrite(key, [count, failing](int, double) {
                    ++*count;
                    return testing::ScriptedSmc::WriteAnswer{
                        0, *count == failing ? uint8_t{0x85} : uint8_t{0}, *count != failing};
                });
            }
            const std::vector<Fan> fans = {
                Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt},
                Fan{1, "F1Ac", "F1Tg", "F1Md", std::nullopt, std::nullopt}};
            HandBackPlan plan{route, clock.now() + 10, true};
            const HandBackResult result = handBack(*f.smc, fans, fans, plan);
            EXPECT_TRUE(result.complete()) << result.notReturnedList();
            EXPECT_EQ(f.script->number("F0Md"), 0);
            EXPECT_EQ(f.script->number("F1Md"), 0);
            if (failing == 0) {
                cleanWrites = f.script->writes().size();
                EXPECT_EQ(f.script->number("Ftst"), 0);
            } else if (static_cast<size_t>(failing) > cleanWrites) {
                break;
            }
        }
        EXPECT_EQ(cleanWrites, 3u);
    }
}

// Every fan back and Ftst refusing its release for a while: it is tried again
// with the fans' pauses until it reads clear, or the deadline tells it held.
TEST(HandBack, AFailingReleaseOfFtstIsRetriedUntilItsDeadline) {
    struct Case {
        const char* name;
        int failingWrites;
        bool released;
    };
    for (const Case& c : {Case{"fails for a while", 10, true}, Case{"never takes", 1000, false}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        testing::ScriptedFixture f;
        f.script->setNumber("F0Md", "ui8 ", 1);
        f.script->setNumber("Ftst", "ui8 ", 1);
        auto count = std::make_shared<int>(0);
        f.script->onWrite("Ftst", [count, c](int, double) {
            const bool fails = ++*count <= c.failingWrites;
            return testing::ScriptedSmc::WriteAnswer{0, fails ? uint8_t{0x85} : uint8_t{0}, !fails};
        });
        const std::vector<Fan> fans = {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt}};
        const HandBackResult result = handBack(*f.smc, fans, fans, retryHandBack(clock.now()));
        EXPECT_TRUE(result.complete());
        EXPECT_EQ(result.unlockReleased, c.released);
        EXPECT_EQ(f.script->number("Ftst"), c.released ? 0 : 1);
        EXPECT_EQ(result.unlockLeftHeld,
                  c.released ? std::nullopt : std::optional<std::string>("smc_result_0x85"));
        EXPECT_LE(clock.totalSlept(), 4 + 1e-6);
    }
}

// A mode key that shows each write it accepts 1.4 s late (a later write takes
// the place of one still to show), and refuses the first `failing` writes.
struct LateMode {
    double shown = 0;
    std::optional<std::pair<double, double>> toShow;  // the value, and when
    int failing = 0;

    double read(double at) {
        if (toShow && toShow->second <= at) {
            shown = toShow->first;
            toShow.reset();
        }
        return shown;
    }
    void steer(testing::ScriptedSmc& script, FakeClock& clock, const std::string& key) {
        script.setNumber(key, "ui8 ", shown);
        script.onRead(key, [this, &clock](int) { return read(clock.now()); });
        script.onWrite(key, [this, &clock](int, double value) {
            if (failing > 0) {
                --failing;
                return testing::ScriptedSmc::WriteAnswer{0, 0x82, false};
            }
            read(clock.now());
            toShow = std::make_pair(value, clock.now() + 1.4);
            return testing::ScriptedSmc::WriteAnswer{0, 0, false};
        });
    }
};

// A set's manual write was accepted and has not shown when its rollback
// begins, and the rollback's writes of 0 fail for a while: the fan reads
// automatic at first only because that write has not shown. It is back only
// once it reads automatic after the write could have shown, or after a write
// of 0 took its place; otherwise it is named, as the manual fan it becomes.
TEST(HandBack, AManualWriteStillToShowIsNotTakenForTheFanBack) {
    struct Case {
        const char* name;
        int failing;
        bool returned;
    };
    for (const Case& c :
         {Case{"its first write of 0 fails", 1, true}, Case{"they never take", 1000, false}}) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        testing::ScriptedFixture f;
        LateMode mode{0, std::make_pair(1.0, clock.now() + 1.4), c.failing};
        mode.steer(*f.script, clock, "F0Md");
        const std::vector<Fan> fans = {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt}};
        HandBackPlan plan = rollbackHandBack(clock.now());
        plan.earlier.accepted(fans, 1, clock.now());
        const HandBackResult result = handBack(*f.smc, fans, fans, plan);
        clock.advance(5);
        if (c.returned) {
            EXPECT_THAT(result.returned, ElementsAre(0));
            EXPECT_EQ(mode.read(clock.now()), 0);
        } else {
            EXPECT_EQ(result.notReturnedList(), "0");
            EXPECT_EQ(mode.read(clock.now()), 1);
        }
    }
}

}  // namespace
}  // namespace fanhelper
