#include "fans/sensors.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(sensorsReport(scan.value().readings),
              "sensors=4\n"
              "TC0P: celsius=48.8 type='sp78'\n"
              "TCXC: celsius=52.0 type='ui8 '\n"
              "Tg05: celsius=125.0 type='flt '\n"
              "Tp01: celsius=45.5 type='flt '");
    // An unreadable sensor is null, never a made-up number; readings that are
    // no temperature (0, sp78's -128, 130) are left out as in the text.
    EXPECT_EQ(sensorsJson(scan.value().readings),
              R"({"sensors":[{"key":"TB1T","type":"flt ","celsius":null},)"
              R"({"key":"TC0P","type":"sp78","celsius":48.75},)"
              R"({"key":"TCXC","type":"ui8 ","celsius":52},)"
              R"({"key":"Tg05","type":"flt ","celsius":125},)"
              R"({"key":"Tp01","type":"flt ","celsius":45.5}]})");
}

TEST(SensorScan, CostsOneExchangePerKeyAndTwoPerTKey) {
    MachineFixture m(kMixedMachine);
    m.recorder->clearLog();
    ASSERT_TRUE(scanSensors(*m.smc).ok());
    // #KEY (info, read), 13 indices, 10 T keys read (TW0P's read ends at its
    // key information), and one more key information for each of the two T
    // keys whose read failed.
    EXPECT_EQ(m.recorder->log().size(), 2u + 13u + (2u * 10u - 1u) + 2u);
    EXPECT_EQ(m.recorder->keysOf(kSMCWriteBytes), std::vector<std::string>{});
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
    EXPECT_EQ(m.recorder->log().size(), 2u * scan.value().keys.size());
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

TEST(PlausibleTemperature, AboveFreezingUpToTheChipsRatedMaximum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double celsius;
        bool plausible;
    } cases[] = {
        {0, false},     // dead sensor
        {-128, false},  // sp78 "no reading"
        {0.25, true},    {45.5, true},          {125, true},
        {125.25, false}, {127.99609375, false},  // sp78 saturated
        {nan, false},    {inf, false},          {-inf, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.celsius);
        EXPECT_EQ(isPlausibleTemperature(c.celsius), c.plausible);
    }
}

// Enumeration at a real Mac's scale.
TEST(SensorScan, TheTwoThousandKeyExampleMachine) {
    MachineFixture m(exampleMachine("apple-silicon-2000keys.machine"));
    m.recorder->clearLog();
    auto scan = scanSensors(*m.smc);
    ASSERT_TRUE(scan.ok()) << scan.error().description();
    size_t tKeys = scan.value().keys.size() + 2;  // and two T keys of text and flag types
    EXPECT_EQ(m.recorder->log().size(), 2u + 2000u + 2u * tKeys);
    std::string report = sensorsReport(scan.value().readings);
    EXPECT_EQ(report.substr(0, report.find('\n')), "sensors=43");
    EXPECT_EQ(report.find("Tp1a"), std::string::npos) << "the power-gated cluster reads 0";
}

}  // namespace
}  // namespace fanhelper
