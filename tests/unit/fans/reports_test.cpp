/*
 * Pins the exact text of the status report, the diagnostic dump and the number formatting they
 * rely on. Each report test builds a MachineFixture from a machine description, hands its SMC and
 * a hand-written fan list to the report function, and compares the whole string, so wording and
 * spacing count. The fixture's recorder then shows which keys were exchanged, which is how two of
 * the tests prove that reporting writes nothing. The last test calls formatValue directly, without
 * a machine.
 */
#include "fans/reports.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smc/parameter_block.h"
#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::MachineFixture;

// The two fans differ on purpose: fan 0 has a lower-case F0md and answers every read, while F1Ac
// and F1Md exist but refuse reads with 0x85. F1Tg stays readable, so one failed read must not
// blank the rest of its line.
const char* const kTwoFanMachine = R"(machine model="Mac14,6"
key FNum type="ui8 " size=1 attr=0x80 value=2
key F0Ac type="flt " size=4 attr=0x80 value=1802.6
key F0Mn type="flt " size=4 attr=0x80 value=1200
key F0Mx type="flt " size=4 attr=0x80 value=4800
key F0md type="ui8 " size=1 attr=0xd4 value=1
key F0Tg type="flt " size=4 attr=0xd4 value=1800
key F1Ac type="flt " size=4 attr=0x80 value=2000 read-result=0x85
key F1Md type="ui8 " size=1 attr=0xd4 value=0 read-result=0x85
key F1Tg type="flt " size=4 attr=0xd4 value=2000
key Ftst type="ui8 " size=1 attr=0xd4 value=0
)";

// Fields run index, speed, target, mode, minimum, maximum. The mode key's spelling is per fan, and
// the report must echo it as given.
const std::vector<Fan> kTwoFans = {
    Fan{0, "F0Ac", "F0Tg", "F0md", "F0Mn", "F0Mx"},
    // No limit keys: shown as n/a without being read.
    Fan{1, "F1Ac", "F1Tg", "F1Md", std::nullopt, std::nullopt},
};

TEST(StatusReport, OneLinePerFanAndTheUnlockKey) {
    MachineFixture m(kTwoFanMachine);
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(statusReport(*m.smc, kTwoFans),
              "fans=2 device=Mac14,6\n"
              "fan0: rpm=1803 min=1200 max=4800 mode=1 target=1800 mode_key=F0md "
              "target_key=F0Tg\n"
              "fan1: rpm=n/a min=n/a max=n/a mode=n/a target=2000 mode_key=F1Md "
              "target_key=F1Tg\n"
              "ftst=0");
    // ElementsAre fixes both content and order: speed, limits, mode and target for each fan, then
    // Ftst. FNum is missing from the list, so fans=2 cannot have come from reading it.
    EXPECT_THAT(
        m.recorder->keysOf(kSMCReadBytes),
        ElementsAre("F0Ac", "F0Mn", "F0Mx", "F0md", "F0Tg", "F1Ac", "F1Md", "F1Tg", "Ftst"));
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ::testing::IsEmpty());
}

// Only F3Ac exists, so the other four named keys print n/a, while mode_key and target_key still
// show the names. The label is fan3 although the fan sits at position 0 of the list.
TEST(StatusReport, ShowsEachFanByItsOwnIndex) {
    MachineFixture m("key F3Ac type=\"flt \" size=4 attr=0x80 value=900\n");
    ASSERT_TRUE(m.smc);
    EXPECT_EQ(statusReport(*m.smc, {Fan{3, "F3Ac", "F3Tg", "F3Md", "F3Mn", "F3Mx"}}),
              "fans=1 device=unknown\n"
              "fan3: rpm=900 min=n/a max=n/a mode=n/a target=n/a mode_key=F3Md target_key=F3Tg\n"
              "ftst=absent");
}

TEST(StatusReport, UnlockKeyLine) {
    struct Case {
        const char* name;
        std::string machine;
        std::string report;
    };
    const Case cases[] = {
        // No fans: the first line and the Ftst line, nothing else.
        {"absent", "", "fans=0 device=unknown\nftst=absent"},
        {"held", "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1\n",
         "fans=0 device=unknown\nftst=1"},
        // The key exists but cannot be read, or does not decode: n/a.
        {"unreadable", "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1 read-result=0x85\n",
         "fans=0 device=unknown\nftst=n/a"},
        {"undecodable", "key Ftst type=\"ch8*\" size=1 attr=0xd4 bytes=01\n",
         "fans=0 device=unknown\nftst=n/a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineFixture m(c.machine);
        ASSERT_TRUE(m.smc);
        EXPECT_EQ(statusReport(*m.smc, {}), c.report);
    }
}

TEST(DiagReport, DumpsTheSeventeenKeysWhateverFansWereFound) {
    // The values exercise the decoders: flt 4800 is 0x45960000 stored low byte first, fpe2 1250 is
    // 5000 quarters or 0x1388, and sp78 0xff80 is -128/256, or -0.5. F0Mx has no bytes at all, and
    // F0md has key information but a refused read.
    MachineFixture m(R"(machine model="MacBookPro18,1"
key FNum type="ui8 " size=1 attr=0x80 value=1
key F0Ac type="flt " size=4 attr=0xd4 value=4800
key F0Mn type="fpe2" size=2 attr=0x05 value=1250
key F0Mx type="flag" size=0 attr=0x80 bytes=
key F0md type="ui8 " size=1 attr=0xd4 value=1 read-result=0x85
key F1Tg type="sp78" size=2 attr=0x80 bytes=ff80
key Ftst type="ch8*" size=1 attr=0xd4 bytes=41
key "FS! " type=ui16 size=2 attr=0x80 bytes=0000
)");
    ASSERT_TRUE(m.smc);
    // The effective uid is taken at run time so that the expected header matches whichever user
    // runs the tests.
    const std::string uid = std::to_string(geteuid());
    // The fan passed in has no maximum key, yet F0Mx is still dumped, as are the keys of fan 1,
    // which isn't in the list. Mode and target are asked for in both spellings.
    EXPECT_EQ(diagReport(*m.smc, {Fan{0, "F0Ac", "F0Tg", "F0md", "F0Mn", std::nullopt}}),
              "device=MacBookPro18,1 fans=1 uid=" + uid +
                  "\n"
                  "FNum: type='ui8 ' attr=0x80 bytes=[01] value=1.00\n"
                  "F0Ac: type='flt ' attr=0xd4 bytes=[00 00 96 45] value=4800.00\n"
                  "F0Mn: type='fpe2' attr=0x05 bytes=[13 88] value=1250.00\n"
                  "F0Mx: type='flag' attr=0x80 bytes=[] value=n/a\n"
                  "F0Md: key_not_found_F0Md\n"
                  "F0md: smc_result_0x85\n"
                  "F0Tg: key_not_found_F0Tg\n"
                  "F0tg: key_not_found_F0tg\n"
                  "F1Ac: key_not_found_F1Ac\n"
                  "F1Mn: key_not_found_F1Mn\n"
                  "F1Mx: key_not_found_F1Mx\n"
                  "F1Md: key_not_found_F1Md\n"
                  "F1md: key_not_found_F1md\n"
                  "F1Tg: type='sp78' attr=0x80 bytes=[ff 80] value=-0.50\n"
                  "F1tg: key_not_found_F1tg\n"
                  "Ftst: type='ch8*' attr=0xd4 bytes=[41] value=n/a\n"
                  "FS! : type='ui16' attr=0x80 bytes=[00 00] value=0.00");
    EXPECT_THAT(m.recorder->keysOf(kSMCWriteBytes), ::testing::IsEmpty());
}

TEST(FormatValue, CFormatWithTheGivenDecimals) {
    struct Case {
        std::optional<double> value;
        int decimals;
        const char* text;
    };
    // The sign has to be judged after rounding: -0.04 at one decimal becomes 0.0, but -0.05 at two
    // decimals keeps its minus.
    const Case cases[] = {
        {std::nullopt, 0, "n/a"},
        {std::nullopt, 2, "n/a"},
        {1.0, 2, "1.00"},
        {1802.6, 0, "1803"},
        // "%.0f" rounds an exact half to even, as C does.
        {2.5, 0, "2"},
        {-0.5, 2, "-0.50"},
        {3.14159, 1, "3.1"},
        // What rounds to zero prints without a sign, whichever side it is on.
        {-0.0, 0, "0"},
        {-0.4, 0, "0"},
        {-0.5, 0, "0"},
        {-0.04, 1, "0.0"},
        {-0.6, 0, "-1"},
        {-0.05, 2, "-0.05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatValue(c.value, c.decimals), c.text);
    }
    // Leaving out the second argument means one decimal.
    EXPECT_EQ(formatValue(3.14159), "3.1");
}

}  // namespace
}  // namespace fanhelper
