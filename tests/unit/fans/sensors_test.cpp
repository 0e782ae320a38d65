#include "fans/sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fans/json_reports.h"
#include "smc/parameter_block.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper {
namespace {

using testing::MachineFixture;

std::string exampleMachine(const std::string& name) {
    auto text = testing::readFileText(testing::sourceDir() + "/examples/machines/" + name);
    EXPECT_TRUE(text) << "cannot open example machine " << name;
    return text.value_or("");
}

// Listed out of order on purpose: reports follow the key, not the file.
const char* const kMixedMachine = R"(key Tp01 type="flt " size=4 value=45.5
key TC0P type=sp78 size=2 value=48.75
key PSTR type="flt " size=4 value=40
key TCXC type="ui8 " size=1 value=52
key TSCT type="ch8*" size=4 bytes=54303050
key Tp1a type="flt " size=4 value=0
key TC0D type=sp78 size=2 bytes=8000
key Tg0H type="flt " size=4 value=130
key Tg05 type="flt " size=4 value=125
key TB1T type="flt " size=4 value=31 read-result=0x85
key TW0P type="flt " size=4 value=36 info-result=0x85
key tp02 type="flt " size=4 value=44
)";

TEST(SensorScan, KeepsTheNumericTKeysAndReportsThePlausibleReadings) {
    MachineFixture m(kMixedMachine);
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok()) << scan.error().description();
    // Kept: T keys of a type the codecs decode, whatever they read now. Not
    // kept: other letters (lower case included), text and flag types, and a
    // key whose type cannot be learnt.
    std::vector<SensorKey> expected = {
        {"TB1T", "flt "}, {"TC0D", "sp78"}, {"TC0P", "sp78"}, {"TCXC", "ui8 "},
        {"Tg05", "flt "}, {"Tg0H", "flt "}, {"Tp01", "flt "}, {"Tp1a", "flt "},
    };
    EXPECT_EQ(scan.value().keys, expected);
    // TW0P's type could not be learnt: it is kept apart, to be asked again.
    EXPECT_EQ(scan.value().untyped, std::vector<std::string>{"TW0P"});
    EXPECT_EQ(sensorsReport(scan.value().readings),
              "sensors=4\n"
              "TC0P: celsius=48.8 type='sp78'\n"
              "TCXC: celsius=52.0 type='ui8 '\n"
              "Tg05: celsius=125.0 type='flt '\n"
              "Tp01: celsius=45.5 type='flt '");
    // Every sensor key is listed; an unreadable one is null, never a made-up
    // number, and it and the readings that are no temperature (0, sp78's
    // -128, 130) are marked as left out of the text.
    EXPECT_EQ(sensorsJson(scan.value().readings),
              R"({"sensors":[{"key":"TB1T","type":"flt ","celsius":null,"left_out":true},)"
              R"({"key":"TC0D","type":"sp78","celsius":-128,"left_out":true},)"
              R"({"key":"TC0P","type":"sp78","celsius":48.75},)"
              R"({"key":"TCXC","type":"ui8 ","celsius":52},)"
              R"({"key":"Tg05","type":"flt ","celsius":125},)"
              R"({"key":"Tg0H","type":"flt ","celsius":130,"left_out":true},)"
              R"({"key":"Tp01","type":"flt ","celsius":45.5},)"
              R"({"key":"Tp1a","type":"flt ","celsius":0,"left_out":true}]})");
}

TEST(SensorScan, AFullWalkCostsOneExchangePerKeyAndTwoPerTKey) {
    MachineFixture m(kMixedMachine);
    m.recorder->clearLog();
    ASSERT_TRUE(scanSensorsByFullWalk(*m.smc).ok());
    // #KEY (info, read), 13 indices, 10 T keys read (TW0P's read ends at its
    // key information), and TW0P's key information asked once more for its
    // type: a refused answer is not kept (TB1T's, whose read failed, is).
    EXPECT_EQ(m.recorder->log().size(), 2u + 13u + (2u * 10u - 1u) + 1u);
    EXPECT_EQ(m.recorder->keysOf(kSMCWriteBytes), std::vector<std::string>{});
}

// The table's 13 keys sort as #KEY, PSTR, ten T keys, tp02: the span is
// indices 2 to 11, and only it and its two neighbours are walked.
TEST(SensorScan, WalksOnlyTheSpanOfTKeys) {
    MachineFixture m(kMixedMachine);
    m.recorder->clearLog();
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    const auto indices = m.recorder->keysOf(kSMCGetKeyFromIndex);
    EXPECT_EQ(indices.size(), 12u) << "the span and its neighbours, each index once";
    // #KEY, the walk, and the same reads of the T keys as a full walk.
    EXPECT_EQ(m.recorder->log().size(), 2u + 12u + (2u * 10u - 1u) + 1u);
    EXPECT_EQ(scan.value().keys, scanSensorsByFullWalk(*m.smc).value().keys);
}

// A faulty table out of order: two T keys in falling order, and #KEY last.
// The span walk sees it and walks every key instead.
TEST(SensorScan, ATableOutOfOrderIsWalkedInFull) {
    MachineFixture m(
        "machine key-table=as-listed\n"
        "key AAAA type=\"ui8 \" size=1 value=1\n"
        "key Tp01 type=\"flt \" size=4 value=45.5\n"
        "key TC0P type=sp78 size=2 value=48.75\n"
        "key ZZZZ type=\"ui8 \" size=1 value=1\n"
        "key Tz99 type=\"flt \" size=4 value=20\n");
    m.recorder->clearLog();
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    std::vector<SensorKey> expected = {{"TC0P", "sp78"}, {"Tp01", "flt "}, {"Tz99", "flt "}};
    EXPECT_EQ(scan.value().keys, expected);
}

TEST(SensorScan, AKeptListIsReadAfreshEachTime) {
    MachineFixture m(kMixedMachine);
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    // The power-gated cluster wakes up, a core warms.
    ASSERT_TRUE(m.smc->write("Tp1a", 40.25).ok());
    ASSERT_TRUE(m.smc->write("Tp01", 61).ok());
    m.recorder->clearLog();
    auto readings = readSensors(*m.smc, scan.value().keys);
    // One read a key, the key information being kept; TB1T's failed read
    // asks for its information once more.
    EXPECT_EQ(m.recorder->log().size(), scan.value().keys.size() + 1u);
    EXPECT_EQ(sensorsReport(readings),
              "sensors=5\n"
              "TC0P: celsius=48.8 type='sp78'\n"
              "TCXC: celsius=52.0 type='ui8 '\n"
              "Tg05: celsius=125.0 type='flt '\n"
              "Tp01: celsius=61.0 type='flt '\n"
              "Tp1a: celsius=40.2 type='flt '");
}

TEST(SensorScan, AFailedWalkIsAnErrorNotAShortList) {
    struct Case {
        const char* comment;
        const char* machine;
        const char* description;
    };
    const Case cases[] = {
        {"no key count", "key #KEY type=ui32 size=4 value=1 info-result=0x84\n",
         "key_not_found_#KEY"},
        {"a count past the table's end",
         "key #KEY type=ui32 size=4 value=3\nkey TC0P type=sp78 size=2 value=40\n",
         "smc_result_0xb8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        MachineFixture m(c.machine);
        auto scan = scanSensors(*m.smc);
        ASSERT_FALSE(scan.ok());
        EXPECT_EQ(scan.error().description(), c.description);
    }
}

TEST(SensorScan, EmptyMachineHasNoSensors) {
    MachineFixture m("");
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(sensorsReport(scan.value().readings), "sensors=0");
    EXPECT_EQ(sensorsJson(scan.value().readings), R"({"sensors":[]})");
}

TEST(PlausibleTemperature, FromFifteenUpToTheChipsRatedMaximum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double celsius;
        bool plausible;
    } cases[] = {
        {0, false},     // dead sensor
        {-128, false},  // sp78 "no reading"
        {1.5, false},   // parked core
        {9, false},     // power-gated sentinel
        {14.75, false}, {15, true},      {45.5, true},
        {125, true},    {125.25, false}, {127.99609375, false},  // sp78 saturated
        {nan, false},   {inf, false},    {-inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(isPlausibleTemperature(c.celsius), c.plausible);
    }
}

// Integer temperatures are read big-endian, as their type says: one
// reported little-endian reads as hundreds and is left out, not shown wrong.
TEST(SensorScan, IntegerTemperaturesAreBigEndian) {
    MachineFixture m(
        "key TiBE type=ui16 size=2 bytes=002d\n"
        "key TiLE type=ui16 size=2 bytes=2d00\n");
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(sensorsReport(scan.value().readings), "sensors=1\nTiBE: celsius=45.0 type='ui16'");
    EXPECT_EQ(sensorsJson(scan.value().readings),
              R"({"sensors":[{"key":"TiBE","type":"ui16","celsius":45},)"
              R"({"key":"TiLE","type":"ui16","celsius":11520,"left_out":true}]})");
}

// Apple silicon reports some temperatures as ioft (48.16 fixed point, eight
// little-endian bytes), and some keys as signed integers: all are sensors,
// and a negative signed reading is no temperature.
TEST(SensorScan, FixedPointAndSignedTemperatures) {
    MachineFixture m(
        "key TH0x type=ioft size=8 bytes=00802d0000000000\n"
        "key TS0a type=si16 size=2 bytes=0030\n"
        "key TS0b type=\"si8 \" size=1 bytes=fb\n");
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    EXPECT_EQ(scan.value().keys,
              (std::vector<SensorKey>{{"TH0x", "ioft"}, {"TS0a", "si16"}, {"TS0b", "si8 "}}));
    EXPECT_EQ(sensorsReport(scan.value().readings),
              "sensors=2\nTH0x: celsius=45.5 type='ioft'\nTS0a: celsius=48.0 type='si16'");
    EXPECT_EQ(sensorsJson(scan.value().readings),
              R"({"sensors":[{"key":"TH0x","type":"ioft","celsius":45.5},)"
              R"({"key":"TS0a","type":"si16","celsius":48},)"
              R"({"key":"TS0b","type":"si8 ","celsius":-5,"left_out":true}]})");
}

// Enumeration at a real Mac's scale: the span search finds what the full walk
// finds, within 2 log2(keys) + the span + two per sensor + a constant.
TEST(SensorScan, TheLargeExampleMachines) {
    const struct {
        const char* file;
        uint32_t keys;
        const char* header;
        size_t nonNumericTKeys;
    } cases[] = {
        {"apple-silicon-2000keys.machine", 2000, "sensors=43", 2},
        {"apple-silicon-3800keys.machine", 3800, "sensors=112", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MachineFixture m(exampleMachine(c.file));
        auto walked = scanSensorsByFullWalk(*m.smc);
        ASSERT_TRUE(walked.ok()) << walked.error().description();
        m.recorder->clearLog();
        auto scan = scanSensors(*m.smc);
        ASSERT_TRUE(scan.ok()) << scan.error().description();
        EXPECT_EQ(scan.value().keys, walked.value().keys);
        const size_t span = scan.value().keys.size() + c.nonNumericTKeys;
        const double bound = 2 * std::log2(c.keys) + span + 2.0 * span + 6;
        EXPECT_LE(m.recorder->log().size(), bound);
        std::string report = sensorsReport(scan.value().readings);
        EXPECT_EQ(report.substr(0, report.find('\n')), c.header);
        EXPECT_EQ(report.find("Tp1a"), std::string::npos) << "power-gated clusters are left out";
    }
}

// The die-wide figures keep their place by key in the text and are marked in
// JSON; sentinels and parked cores are listed there as left out.
TEST(SensorScan, AggregatesAndLeftOutReadingsOfTheLargestMachine) {
    MachineFixture m(exampleMachine("apple-silicon-3800keys.machine"));
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok());
    const std::string report = sensorsReport(scan.value().readings);
    EXPECT_NE(report.find("\nTCMb: celsius=47.5 type='flt '\nTCMz: celsius=61.2 type='flt '\n"),
              std::string::npos)
        << report;
    for (const char* key : {"Tp2a", "Tp3a", "TVD0"}) {
        EXPECT_EQ(report.find(key), std::string::npos) << key;
    }
    const std::string json = sensorsJson(scan.value().readings);
    for (const char* entry : {
             R"({"key":"TCMb","type":"flt ","celsius":47.5,"aggregate":true})",
             R"({"key":"TCMz","type":"flt ","celsius":61.25,"aggregate":true})",
             R"({"key":"Tp2b","type":"flt ","celsius":7,"left_out":true})",
             R"({"key":"Tp3a","type":"flt ","celsius":1.5,"left_out":true})",
             R"({"key":"TVD1","type":"flt ","celsius":0,"left_out":true})",
         }) {
        EXPECT_NE(json.find(entry), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace fanhelper
