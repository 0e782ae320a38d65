/*
 * Pins the exact JSON text of the status and sensor reports. Status is read through an SMC over a
 * simulated machine, while sensor readings are passed in directly. A value that cannot be read, or
 * is no finite number, stays in the report as null, so the set of fields does not change with the
 * machine's faults.
 */
#include "fans/json_reports.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper {
namespace {

using testing::MachineFixture;

// Fan 0 reads well and spells its mode key F0md. Fan 1's speed and mode fail to read, but its
// target does not, so one fan shows null beside a number.
const char* const kTwoFanMachine = R"(machine model="Mac14,6"
key F0Ac type="flt " size=4 attr=0x80 value=1802.6
key F0Mn type="flt " size=4 attr=0x80 value=1200
key F0Mx type="flt " size=4 attr=0x80 value=4800
key F0md type="ui8 " size=1 attr=0xd4 value=1
key F0Tg type="flt " size=4 attr=0xd4 value=1800
key F1Ac type=fpe2 size=2 attr=0x80 value=2000 read-result=0x85
key F1Md type="ui8 " size=1 attr=0xd4 value=0 read-result=0x85
key F1Tg type=fpe2 size=2 attr=0xd4 value=2000.25
)";

// Listed by hand, so the report does not depend on discovery. Fan 1 names no limit keys, which
// must give null.
const std::vector<Fan> kTwoFans = {
    Fan{0, "F0Ac", "F0Tg", "F0md", "F0Mn", "F0Mx"},
    Fan{1, "F1Ac", "F1Tg", "F1Md", std::nullopt, std::nullopt},
};

TEST(StatusJson, NumbersAreDecodedUnroundedAndUnreadableOnesAreNull) {
    MachineFixture m(std::string(kTwoFanMachine) +
                     "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1\n");
    // 1802.6 has no exact four-byte float; the nearest one is 1802.5999755859375 and is printed in
    // full. fpe2 counts quarters, so 2000.25 is exact.
    EXPECT_EQ(statusJson(*m.smc, kTwoFans, "/tmp/m.machine"),
              R"({"device":"Mac14,6","fans":[)"
              R"({"index":0,"rpm":1802.5999755859375,"min":1200,"max":4800,"mode":1,)"
              R"("target":1800,"mode_key":"F0md","target_key":"F0Tg"},)"
              R"({"index":1,"rpm":null,"min":null,"max":null,"mode":null,)"
              R"("target":2000.25,"mode_key":"F1Md","target_key":"F1Tg"}],)"
              R"("ftst":1,"simulator":"/tmp/m.machine"})");
}

// A key that is absent and one whose read fails give the same null.
TEST(StatusJson, AMissingOrUnreadableFtstIsNull) {
    const char* const unlockLines[] = {
        "",
        "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=1 read-result=0x85\n",
    };
    for (const char* unlock : unlockLines) {
        SCOPED_TRACE(unlock);
        MachineFixture m(std::string("machine model=\"Mac14,2\"\n") + unlock);
        EXPECT_EQ(statusJson(*m.smc, {}, std::nullopt),
                  R"({"device":"Mac14,2","fans":[],"ftst":null,"simulator":null})");
    }
}

TEST(SensorsJson, NonFiniteReadingsAreNeverNumbers) {
    // A flt key may hold any bit pattern; not-a-number is no temperature, so
    // it is listed as null and left out.
    std::vector<SensorReading> readings = {
        {"Tp01", "flt ", std::numeric_limits<double>::quiet_NaN()},
        {"Tp05", "flt ", 47.125},
    };
    EXPECT_EQ(sensorsJson(readings),
              R"({"sensors":[{"key":"Tp01","type":"flt ","celsius":null,"left_out":true},)"
              R"({"key":"Tp05","type":"flt ","celsius":47.125}]})");
}

}  // namespace
}  // namespace fanhelper
