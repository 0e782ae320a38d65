#include "fans/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smc/parameter_block.h"
#include "tests/unit/fans/machine_fixture.h"
#include "tests/unit/fans/scripted_smc.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::floatKey;
using ::testing::IsEmpty;
using testing::MachineFixture;

std::string keys(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        text += floatKey(name);
    }
    return text;
}

// Every key of fan n in its capitalised form.
std::string fullFanKeys(int n) {
    std::string f = "F" + std::to_string(n);
    return keys({f + "Ac", f + "Tg", f + "Md", f + "Mn", f + "Mx"});
}

Fan fullFan(int n) {
    std::string f = "F" + std::to_string(n);
    return Fan{n, f + "Ac", f + "Tg", f + "Md", f + "Mn", f + "Mx"};
}

// A fan forced through its bit of FS!, with no lowest or highest key.
Fan bitmaskFan(int n) {
    std::string f = "F" + std::to_string(n);
    return Fan{n, f + "Ac", f + "Tg", "FS! ", std::nullopt, std::nullopt, ModeRoute::forceBitmask};
}

const char* const kForceBitmask = "key \"FS! \" type=ui16 size=2 attr=0xd4 bytes=0000\n";

std::string fanCount(double value) {
    return "key FNum type=\"flt \" size=4 attr=0x80 value=" + std::to_string(value) + "\n";
}

// FNum as raw little-endian single-precision bytes.
std::string fanCountBytes(const std::string& hex) {
    return "key FNum type=\"flt \" size=4 attr=0x80 bytes=" + hex + "\n";
}

TEST(DiscoverFans, Machines) {
    struct Case {
        const char* name;
        std::string machine;
        std::vector<Fan> fans;
    };
    const Case cases[] = {
        {"two complete fans",
         "key FNum type=\"ui8 \" size=1 attr=0x80 value=2\n" + fullFanKeys(0) + fullFanKeys(1),
         {fullFan(0), fullFan(1)}},
        // Each role takes the second spelling when the first is missing.
        {"lower-case mode and target",
         fanCount(1) + keys({"F0Ac", "F0md", "F0tg"}),
         {Fan{0, "F0Ac", "F0tg", "F0md", std::nullopt, std::nullopt}}},
        // The first spelling wins when both exist.
        {"both spellings",
         fanCount(1) + keys({"F0Ac", "F0Md", "F0md", "F0Tg", "F0tg", "F0mn"}),
         {Fan{0, "F0Ac", "F0Tg", "F0Md", "F0mn", std::nullopt}}},
        // A role with neither spelling gets the first, untested.
        {"missing target key",
         fanCount(1) + keys({"F0Ac", "F0md"}),
         {Fan{0, "F0Ac", "F0Tg", "F0md", std::nullopt, std::nullopt}}},
        // Lowest and highest keys alone are no fan; the count of 1 then gives
        // the fallback with every first-spelling name.
        {"only limits", fanCount(1) + keys({"F0mn", "F0mx"}), {fullFan(0)}},
        // Without FNum all eight indices are probed, with no fallback.
        {"no FNum, two fans", fullFanKeys(0) + fullFanKeys(1), {fullFan(0), fullFan(1)}},
        {"no FNum, no keys", keys({"Ftst"}), {}},
        // A count of none is believed once fan 0 has no measured speed
        // either; with one, every index is probed as without a count.
        {"FNum 0, fan 5 only", fanCount(0) + fullFanKeys(5), {}},
        {"FNum 0, fans 0 and 5",
         fanCount(0) + fullFanKeys(0) + fullFanKeys(5),
         {fullFan(0), fullFan(5)}},
        {"FNum -3, fan 0's lower-case speed",
         fanCount(-3) + keys({"F0ac", "F0Tg"}),
         {Fan{0, "F0ac", "F0Tg", "F0Md", std::nullopt, std::nullopt}}},
        {"FNum 0, no keys", fanCount(0), {}},
        {"FNum -3, no keys", fanCount(-3), {}},
        {"FNum 0.4 rounds to 0", fanCount(0.4), {}},
        // Halves round away from zero: 0.5 is one fan, 1.5 two.
        {"FNum 0.5 is one fan", fanCount(0.5), {fullFan(0)}},
        {"FNum 1.5 is two fans", fanCount(1.5), {fullFan(0), fullFan(1)}},
        // At most eight indices, and F8 keys are never looked at.
        {"FNum 12, fallback",
         fanCount(12),
         {fullFan(0), fullFan(1), fullFan(2), fullFan(3), fullFan(4), fullFan(5), fullFan(6),
          fullFan(7)}},
        {"FNum 12, fans 7 and 8", fanCount(12) + fullFanKeys(7) + fullFanKeys(8), {fullFan(7)}},
        // The probe stops at the count: fan 3 is never seen.
        {"FNum 1, only fan 3", fanCount(1) + fullFanKeys(3), {fullFan(0)}},
        // Indices are kept, not renumbered.
        {"FNum 3, only fan 2", fanCount(3) + fullFanKeys(2), {fullFan(2)}},
        {"only a target key",
         fanCount(2) + keys({"F1Tg"}),
         {Fan{1, "F1Ac", "F1Tg", "F1Md", std::nullopt, std::nullopt}}},
        // FS! is the mode of every fan only when no found fan has a mode key.
        {"FS! and no mode keys",
         fanCount(2) + kForceBitmask + keys({"F0Ac", "F0Tg", "F1Ac", "F1Tg"}),
         {bitmaskFan(0), bitmaskFan(1)}},
        {"FS! beside one mode key",
         fanCount(2) + kForceBitmask + keys({"F0Ac", "F0Tg", "F0Md", "F1Ac", "F1Tg"}),
         {Fan{0, "F0Ac", "F0Tg", "F0Md", std::nullopt, std::nullopt},
          Fan{1, "F1Ac", "F1Tg", "F1Md", std::nullopt, std::nullopt}}},
        // The fallback's keys are untested names, not fans found.
        {"FS! and the fallback", fanCount(1) + kForceBitmask, {fullFan(0)}},
        // A count that is not a number or does not fit is no count at all:
        // every index is probed and there is no fallback.
        {"FNum +inf", fanCountBytes("0000807f") + fullFanKeys(4), {fullFan(4)}},
        {"FNum -inf", fanCountBytes("000080ff"), {}},
        {"FNum nan", fanCountBytes("0000c07f"), {}},
        {"FNum 1e30", fanCount(1e30), {}},
        {"FNum -1e30", fanCount(-1e30) + fullFanKeys(1), {fullFan(1)}},
        // A count that does not decode counts as 0.
        {"FNum undecodable", "key FNum type=\"ch8*\" size=1 attr=0x80 bytes=02\n", {}},
        {"FNum unreadable",
         "key FNum type=\"ui8 \" size=1 attr=0x80 value=2 read-result=0x85\n" + fullFanKeys(3),
         {fullFan(3)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFixture m(c.machine);
        ASSERT_TRUE(m.smc);
        EXPECT_EQ(discoverFans(*m.smc), c.fans);
    }
}

TEST(DiscoverFans, QueriesEveryRoleInOrderAndNeverWrites) {
    MachineFixture m(fanCount(1) + keys({"F0ac", "F0Md"}));
    ASSERT_TRUE(m.smc);
    auto fans = discoverFans(*m.smc);
    ASSERT_EQ(fans.size(), 1u);
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), IsEmpty());
    EXPECT_THAT(m.recorder->keysOf(kSMCReadBytes), ElementsAre("FNum"));
    // F0Md is found first, so F0md is never asked for; every other role
    // tries both spellings.
    EXPECT_THAT(m.recorder->keysOf(kSMCGetKeyInfo),
                ElementsAre("FNum", "F0Ac", "F0ac", "F0Tg", "F0tg", "F0Md", "F0Mn", "F0mn", "F0Mx",
                            "F0mx"));
}

TEST(DiscoverFans, ACountOfNoneStopsAfterFanZerosMeasuredSpeed) {
    MachineFixture m(fanCount(0) + keys({"F1Ac", "F1Tg"}));
    ASSERT_TRUE(m.smc);
    EXPECT_THAT(discoverFans(*m.smc), IsEmpty());
    EXPECT_THAT(m.recorder->keysOf(kSMCGetKeyInfo), ElementsAre("FNum", "F0Ac", "F0ac"));
}

TEST(DiscoverFans, EveryQueryRefusedGivesNoFans) {
    testing::ScriptedFixture f;
    f.script->setNumber("FNum", "ui8 ", 2);
    f.script->setNumber("F0Ac", "flt ", 1000);
    f.script->failAllCalls(kIONotPrivileged);
    EXPECT_THAT(discoverFans(*f.smc), IsEmpty());
}

TEST(FirstExisting, StopsAtTheFirstKeyThatAnswers) {
    MachineFixture m(keys({"F0ac", "F0Md"}));
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(firstExisting(*m.smc, {"F0Ac", "F0ac", "F0Md"}), "F0ac");
    EXPECT_THAT(m.recorder->keysOf(kSMCGetKeyInfo), ElementsAre("F0Ac", "F0ac"));
    m.recorder->clearLog();
    EXPECT_EQ(firstExisting(*m.smc, {}), std::nullopt);
    EXPECT_EQ(firstExisting(*m.smc, {"F1Ac", "F1ac"}), std::nullopt);
    EXPECT_THAT(m.recorder->keysOf(kSMCGetKeyInfo), ElementsAre("F1Ac", "F1ac"));
}

}  // namespace
}  // namespace fanhelper
