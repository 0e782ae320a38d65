// Fans forced to manual through their bit of FS!, on machines without mode keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/json_reports.h"
#include "fans/mode_access.h"
#include "fans/reports.h"
#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using ::testing::IsEmpty;
using testing::MachineFixture;

// Two fans without mode keys. Bit 15 of FS! is no fan of this machine: it
// stands for whatever else the mask holds, which fan control must keep.
std::string machine(int mask = 0x8000, const std::string& maskExtra = "",
                    const std::string& fan1TargetExtra = "") {
    // Neither fan has a mode key here, so its bit of FS! takes that place. Each actual speed
    // follows its target, so a report shows a new target as the speed too. The two extra arguments
    // land on the lines of FS! and F1Tg, which lets a test attach a fault to just that key.
    return R"(machine model="MacPro7,1"
key FNum type="ui8 " size=1 attr=0x80 value=2
key F0Ac type=fpe2 size=2 attr=0x80 follows=F0Tg
key F0Mn type=fpe2 size=2 attr=0xd4 value=1200
key F0Mx type=fpe2 size=2 attr=0xd4 value=2700
key F0Tg type=fpe2 size=2 attr=0xd4 value=1200
key F1Ac type=fpe2 size=2 attr=0x80 follows=F1Tg
key F1Mn type=fpe2 size=2 attr=0xd4 value=500
key F1Mx type=fpe2 size=2 attr=0xd4 value=1900
key F1Tg type=fpe2 size=2 attr=0xd4 value=500 )" +
           fan1TargetExtra + R"(
key XLCK type="ui8 " size=1 attr=0xd4 value=0
key "FS! " type=ui16 size=2 attr=0xd4 value=)" +
           std::to_string(mask) + " " + maskExtra + "\n";
}

// The default mask with no fan forced. Fan 0 adds 1 and fan 1 adds 2, so both forced reads 0x8000
// + 3 = 0x8003.
constexpr double kForeignBit = 0x8000;

// Flattens success and failure into one string, so that a test compares the whole text and a
// failure shows its message instead of a bare false.
std::string outcome(const Result<std::string, FanFailure>& result) {
    return result.ok() ? result.value() : "ERROR " + result.error().message;
}

TEST(ForceBitmask, EachFanReadsAndWritesOnlyItsOwnBit) {
    MachineFixture m(machine());
    auto fans = discoverFans(*m.smc);
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(readMode(*m.smc, fans[0]), 0);
    EXPECT_EQ(readMode(*m.smc, fans[1]), 0);

    // Fan 1 goes first, to show that the bit follows the fan's number: 0x8000 becomes 0x8002, then
    // 0x8003 with fan 0, then 0x8001 once fan 1 is cleared. A write that replaced the mask instead
    // of changing one bit would lose the other fan or bit 15.
    ASSERT_TRUE(writeMode(*m.smc, fans[1], 1).ok());
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 2);
    EXPECT_EQ(readMode(*m.smc, fans[0]), 0);
    EXPECT_EQ(readMode(*m.smc, fans[1]), 1);
    ASSERT_TRUE(writeMode(*m.smc, fans[0], 1).ok());
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 3);
    ASSERT_TRUE(writeMode(*m.smc, fans[1], 0).ok());
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 1);
    EXPECT_EQ(readMode(*m.smc, fans[0]), 1);
}

// Changing one bit needs the current mask. When that read fails there is nothing to merge the bit
// into, so the read's error is returned and no write is sent.
TEST(ForceBitmask, AnUnreadableMaskIsNeitherShownNorWritten) {
    MachineFixture unreadable(machine(0x8000, "read-result=0x85"));
    auto fans = discoverFans(*unreadable.smc);
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(readMode(*unreadable.smc, fans[0]), std::nullopt);
    auto written = writeMode(*unreadable.smc, fans[0], 1);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().description(), "smc_result_0x85");
    EXPECT_THAT(unreadable.recorder->keysOf(kSMCWriteBytes), IsEmpty());
}

// set and auto, for all fans and for one, hand the mask back as it was.
TEST(ForceBitmask, SetAndAutoKeepTheOtherBits) {
    FakeClock clock;
    MachineFixture m(machine());
    auto fans = discoverFans(*m.smc);
    // The percentage is of each fan's own range: 1200 + 0.5 * (2700 - 1200) = 1950 and 500 + 0.5 *
    // (1900 - 500) = 1200.
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "OK fan_power=50% fans=2 targets=1950,1200rpm mode=manual");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 3);
    EXPECT_EQ(m.smc->readNumber("F1Tg"), 1200);
    EXPECT_EQ(outcome(performAuto(*m.smc, fans)), "OK fans=automatic");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit);

    // A speed instead of a percentage, for fan 1 alone. The mask was back at 0x8000, so it becomes
    // 0x8002 and fan 0 stays automatic.
    SetRequest oneFan{std::nullopt, 1000, 1};
    EXPECT_EQ(outcome(performSet(*m.smc, fans, oneFan)),
              "OK fan_rpm=1000 fans=1 targets=1000rpm mode=manual fan=1");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 2);
    // 60% of fan 0's range is 1200 + 0.6 * 1500 = 2100. Fan 1 is still forced from the step
    // before, so the mask now holds both bits.
    EXPECT_EQ(outcome(performSet(*m.smc, fans, SetRequest{60, std::nullopt, 0})),
              "OK fan_power=60% fans=1 targets=2100rpm mode=manual fan=0");
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 1)), "OK fan=1 mode=automatic");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit + 1);
    EXPECT_EQ(outcome(performAutoFan(*m.smc, fans, 0)), "OK fan=0 mode=automatic");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit);
    // Each bit reads back at once, so neither the sets nor the hand-backs have anything to wait
    // for.
    EXPECT_THAT(clock.sleeps(), IsEmpty());
}

// The bit is verified as a mode key is: one that does not read back set or
// clear is the same failure, naming the key without its trailing blank.
TEST(ForceBitmask, ABitThatDoesNotTakeFailsAsAModeThatDoesNotSettle) {
    FakeClock clock;
    // XLCK is 0, so writes to FS! are answered as accepted but change nothing. That is why the
    // detail is "ok" although the mode failed. There is no Ftst to unlock with, so the plain
    // write's failure is final.
    MachineFixture m(machine(0x8000, "locked-by=XLCK"));
    auto fans = discoverFans(*m.smc);
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "ERROR mode_write_failed fan=0 detail=ok key=FS!");
    EXPECT_EQ(m.smc->readNumber("F0Tg"), 1200) << "no target without manual mode";

    // Fan 0's bit starts set and cannot be cleared, while fan 1's is already clear, so the failure
    // names fan 0 alone.
    MachineFixture held(machine(0x8001, "locked-by=XLCK"));
    EXPECT_EQ(outcome(performAuto(*held.smc, discoverFans(*held.smc))),
              "ERROR auto_incomplete fans=0 detail=ok");
}

// A failed set clears the bits of the fans it forced, not the others, all in
// one write.
TEST(ForceBitmask, RollbackClearsTheEngagedFansBits) {
    FakeClock clock;
    // The fault sits on fan 1's target, so fan 0 is fully set and fan 1 already forced when the
    // set fails.
    MachineFixture m(machine(0x8000, "", "write-result=0x85"));
    auto fans = discoverFans(*m.smc);
    m.recorder->clearLog();
    EXPECT_EQ(outcome(performSet(*m.smc, fans, 50)),
              "ERROR target_write_failed fan=1 detail=smc_result_0x85");
    EXPECT_EQ(m.smc->readNumber("FS! "), kForeignBit);
    // FS! is written for fan 0, then its target, then FS! for fan 1 and ten tries of the target
    // that fails. The last FS! takes the mask from 0x8003 to 0x8000 in one go.
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes),
                ElementsAre("FS! ", "F0Tg", "FS! ", "F1Tg", "F1Tg", "F1Tg", "F1Tg", "F1Tg", "F1Tg",
                            "F1Tg", "F1Tg", "F1Tg", "F1Tg", "FS! "));
}

TEST(ForceBitmask, ReportsShowTheBitAsTheMode) {
    MachineFixture m(machine());
    auto fans = discoverFans(*m.smc);
    ASSERT_TRUE(writeMode(*m.smc, fans[1], 1).ok());
    EXPECT_EQ(statusReport(*m.smc, fans),
              "fans=2 device=MacPro7,1\n"
              "fan0: rpm=1200 min=1200 max=2700 mode=0 target=1200 mode_key=FS! target_key=F0Tg\n"
              "fan1: rpm=500 min=500 max=1900 mode=1 target=500 mode_key=FS! target_key=F1Tg\n"
              "ftst=absent");
    // With fan 1 alone in the list, its index is still 1: it comes from the fan, not from its
    // place in the list. The JSON keeps the blank of "FS! " that the text report drops.
    EXPECT_EQ(statusJson(*m.smc, {fans[1]}, std::nullopt),
              R"({"device":"MacPro7,1","fans":[{"index":1,"rpm":500,"min":500,"max":1900,)"
              R"("mode":1,"target":500,"mode_key":"FS! ","target_key":"F1Tg"}],)"
              R"("ftst":null,"simulator":null})");
}

}  // namespace
}  // namespace fanhelper
