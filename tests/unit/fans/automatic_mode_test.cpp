#include "fans/automatic_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "fans/discovery.h"
#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/unit/fans/machine_fixture.h"
#include "tests/unit/fans/scripted_smc.h"
#include "tests/unit/fans/sleep_sequence.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using testing::floatKey;
using ::testing::IsEmpty;
using testing::MachineFixture;
using testing::Sleeps;

std::string outcome(const Result<std::string, FanFailure>& result) {
    return result.ok() ? result.value() : "ERROR " + result.error().message;
}

// A fan whose mode key has the given type, value and extra fields.
std::string fanWithMode(int n, const std::string& modeFields) {
    std::string f = "F" + std::to_string(n);
    return floatKey(f + "Ac", 0) + floatKey(f + "Tg", 0) + "key " + f + "Md " + modeFields + "\n";
}
std::string ftst(int value, const std::string& extra = "") {
    return "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=" + std::to_string(value) + extra + "\n";
}
const std::string kManualMode = "type=\"ui8 \" size=1 attr=0xd4 value=1";

TEST(PerformAuto, Outcomes) {
    struct Case {
        const char* name;
        std::string machine;
        std::string line;
        std::vector<double> sleeps;
        std::optional<double> ftstAfter;
    };
    const Case cases[] = {
        // Written with 0 even when already automatic; Ftst left alone.
        {"already automatic",
         fanWithMode(0, "type=\"ui8 \" size=1 attr=0xd4 value=0") + ftst(0),
         "OK fans=automatic",
         {},
         0},
        // A mode clamped to 0.4 counts as automatic; one clamped to 0.6 does
        // not, and without Ftst that is the end.
        {"0.4 is automatic",
         fanWithMode(0, "type=\"flt \" size=4 attr=0xd4 value=1 clamp=0.4..1"),
         "OK fans=automatic",
         {},
         std::nullopt},
        {"0.6 is not automatic",
         fanWithMode(0, "type=\"flt \" size=4 attr=0xd4 value=1 clamp=0.6..1"),
         "ERROR auto_incomplete fans=0 detail=ok", Sleeps().polls(11), std::nullopt},
        // Two fans back on the plain write; the Ftst left at 1 by an earlier
        // set is released at the end.
        {"releases an earlier unlock",
         fanWithMode(0, kManualMode) + fanWithMode(1, kManualMode) + ftst(1),
         "OK fans=automatic",
         {},
         0},
        {"mode key missing, no Ftst",
         floatKey("F0Ac") + floatKey("F0Tg"),
         "ERROR auto_incomplete fans=0 detail=key_not_found_F0Md",
         {},
         std::nullopt},
        // Lacking privilege, the mode write fails and so does the Ftst query.
        {"not privileged",
         fanWithMode(0, kManualMode + " call-error=0xe00002c1") + ftst(0, " call-error=0xe00002c1"),
         geteuid() == 0 ? "ERROR auto_incomplete fans=0 detail=refused"
                        : "ERROR auto_incomplete fans=0 detail=root_required",
         {},
         std::nullopt},
        // The unlock write is refused four times.
        {"unlock refused",
         fanWithMode(0, kManualMode + " locked-by=Ftst") + ftst(0, " write-result=0x85"),
         "ERROR auto_incomplete fans=0 detail=smc_result_0x85", Sleeps().polls(11).retryPauses(4),
         0},
        // Unlocked, the mode takes on the first attempt.
        {"settles once unlocked", fanWithMode(0, kManualMode + " locked-by=Ftst") + ftst(0),
         "OK fans=automatic", Sleeps().polls(11).then(3.0), 0},
        // A mode clamped to 1 never returns; the failure has no detail and
        // Ftst stays held.
        {"never settles once unlocked", fanWithMode(0, kManualMode + " clamp=1..1") + ftst(0),
         "ERROR auto_incomplete fans=0 detail=thermal_manager_rejected_auto",
         Sleeps().polls(11).then(3.0).unsettledUnlockedAttempts(30), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(c.machine);
        ASSERT_TRUE(m.smc);
        auto fans = discoverFans(*m.smc);
        ASSERT_FALSE(fans.empty());
        EXPECT_EQ(outcome(performAuto(*m.smc, fans)), c.line);
        // The first attempt; a failure worth retrying is tried again after it.
        ASSERT_GE(clock.sleeps().size(), c.sleeps.size());
        EXPECT_EQ(
            std::vector<double>(clock.sleeps().begin(), clock.sleeps().begin() + c.sleeps.size()),
            c.sleeps);
        EXPECT_EQ(m.smc->readNumber("Ftst"), c.ftstAfter);
    }
}

// Newer machines' thermal managers hold the fans they control in mode 3: such
// a fan is automatic, and a 0 that settles at 3 has returned. Neither needs
// the unlock; an Ftst left held by an earlier set is still released.
TEST(PerformAuto, FansHeldBySystemCountAsAutomatic) {
    struct Case {
        const char* name;
        std::string mode;
        std::vector<std::string> writes;
    };
    const Case cases[] = {
        {"reads 3: left alone", "type=\"ui8 \" size=1 attr=0xd4 value=3", {"Ftst"}},
        {"reads 2.5: left alone", "type=\"flt \" size=4 attr=0xd4 value=2.5", {"Ftst"}},
        {"reads 3.6: not held, written",
         "type=\"flt \" size=4 attr=0xd4 value=3.6",
         {"F0Md", "Ftst"}},
        {"manual, 0 settles at 3", kManualMode + " locked-by=Ftst system-mode=3", {"F0Md", "Ftst"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(fanWithMode(0, c.mode) + ftst(1));
        ASSERT_TRUE(m.smc);
        auto fans = discoverFans(*m.smc);
        m.recorder->clearLog();
        EXPECT_EQ(outcome(performAuto(*m.smc, fans)), "OK fans=automatic");
        EXPECT_EQ(m.recorder->keysOf(kSMCWriteBytes), c.writes);
        EXPECT_THAT(clock.sleeps(), IsEmpty());
        EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
    }
}

// The shipped machine of that kind, after a set: the fans go back to 3 on the
// plain write, 0.3 s later, without the unlock's pause and retries.
TEST(PerformAuto, SystemModeMachineReturnsAfterSetOnThePlainWrite) {
    FANHELPER_REQUIRE_ROOT();
    FakeClock clock;
    auto text = testing::readFileText(testing::sourceDir() +
                                      "/examples/machines/apple-silicon-system-mode.machine");
    ASSERT_TRUE(text);
    MachineFixture m(*text);
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    ASSERT_TRUE(m.smc->write("Ftst", 1).ok());
    ASSERT_TRUE(m.smc->write("F0md", 1).ok());
    ASSERT_TRUE(m.smc->write("F1md", 1).ok());
    clock.advance(1);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performAuto(*m.smc, fans)), "OK fans=automatic");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ElementsAre("F0md", "F1md", "Ftst"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>(Sleeps().polls(2).polls(2)));
    EXPECT_EQ(m.smc->readNumber("F0md"), 3);
    EXPECT_EQ(m.smc->readNumber("F1md"), 3);
}

TEST(PerformAuto, UnlockIsReleasedOnlyAfterTheLastFan) {
    FakeClock clock;
    MachineFixture m(fanWithMode(0, kManualMode + " locked-by=Ftst") +
                     fanWithMode(1, kManualMode + " locked-by=Ftst") + ftst(0));
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performAuto(*m.smc, fans)), "OK fans=automatic");
    // Fan 0 needs the unlock; fan 1 then takes the plain write.
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes),
                ElementsAre("F0Md", "Ftst", "F0Md", "F1Md", "Ftst"));
    EXPECT_EQ(clock.sleeps(), std::vector<double>(Sleeps().polls(11).then(3.0)));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
}

TEST(PerformAuto, FailureOnTheSecondFanLeavesFtstAlone) {
    FakeClock clock;
    MachineFixture m(fanWithMode(0, kManualMode) + fanWithMode(1, kManualMode + " clamp=1..1") +
                     ftst(1));
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(outcome(performAuto(*m.smc, discoverFans(*m.smc))),
              "ERROR auto_incomplete fans=1 detail=thermal_manager_rejected_auto");
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
    EXPECT_EQ(m.smc->readNumber("F1Md"), 1);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);
}

// Unlike engaging manual mode, a refused plain write (even for lack of
// privilege) is no reason to stop: Ftst is tried next.
TEST(PerformAuto, RefusedPlainWriteGoesOnToTheUnlock) {
    struct Case {
        const char* name;
        testing::ScriptedSmc::WriteAnswer refusal;
    };
    const Case cases[] = {
        {"smc result", {0, 0x85, true}},
        {"not privileged", {kIONotPrivileged, 0, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        testing::ScriptedFixture f;
        f.script->setNumber("F0Md", "ui8 ", 1);
        f.script->setNumber("Ftst", "ui8 ", 0);
        const auto refusal = c.refusal;
        f.script->onWrite("F0Md", [refusal](int nth, double) {
            return nth == 1 ? refusal : testing::ScriptedSmc::WriteAnswer{};
        });
        const std::vector<Fan> fans = {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt}};
        EXPECT_EQ(outcome(performAuto(*f.smc, fans)), "OK fans=automatic");
        EXPECT_THAT(f.script->writesTo("F0Md"), ElementsAre(0, 0));
        // Unlocked for the second mode write, released after the last fan.
        EXPECT_THAT(f.script->writesTo("Ftst"), ElementsAre(1, 0));
        EXPECT_EQ(clock.sleeps(), std::vector<double>(Sleeps().then(3.0)));
        EXPECT_EQ(f.script->number("F0Md"), 0);
    }
}

TEST(PerformAuto, NoFansTouchesNothing) {
    MachineFixture m(fanWithMode(0, kManualMode));
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(outcome(performAuto(*m.smc, {})), "ERROR no_fan");
    EXPECT_EQ(outcome(performAutoFan(*m.smc, {}, 0)), "ERROR no_fan");
    EXPECT_THAT(m.recorder->log(), IsEmpty());
}

// Both fans are manual and need the unlock to return.
TEST(PerformAutoFan, HandsBackOneFanAndReleasesFtstAfterTheLastManualOne) {
    FakeClock clock;
    MachineFixture m(fanWithMode(0, kManualMode + " locked-by=Ftst") +
                     fanWithMode(1, kManualMode + " locked-by=Ftst") + ftst(1));
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 1)), "OK fan=1 mode=automatic");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ElementsAre("F1Md"));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);

    m.recorder->clearLog();
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 0)), "OK fan=0 mode=automatic");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ElementsAre("F0Md", "Ftst"));
    EXPECT_EQ(m.smc->readNumber("F0Md"), 0);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 0);
}

TEST(PerformAutoFan, FailuresKeepTheirLines) {
    FakeClock clock;
    MachineFixture m(fanWithMode(0, kManualMode) + fanWithMode(1, kManualMode + " clamp=1..1") +
                     ftst(1));
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 5)), "ERROR no_such_fan fan=5");
    EXPECT_THAT(m.recorder->log(), IsEmpty());
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 1)),
              "ERROR thermal_manager_rejected_auto fan=1");
    EXPECT_EQ(m.smc->readNumber("F0Md"), 1);
    EXPECT_EQ(m.smc->readNumber("Ftst"), 1);
}

}  // namespace
}  // namespace fanhelper
