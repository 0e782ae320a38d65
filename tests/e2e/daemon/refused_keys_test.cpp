// The daemon's sensor list and status over a real socket when the system
// refuses keys even to root (the simulator's refused= marks).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

TEST(DaemonRefusedKeys, SensorsAndStatusGoOnPastRefusedKeysAndSaySo) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const std::string machine = daemon.dir().file("machine");
    for (const char* key : {"Tp05", "TaLP", "F0md"}) {
        ASSERT_TRUE(replaceKeyFields(machine, key, keyFields(machine, key) + " refused=info"))
            << key;
    }
    // Asked twice: the second answer comes from the kept sensor keys.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::string sensors = daemon.request("SENSORS");
        EXPECT_EQ(sensors.rfind("OK sensors=8 ", 0), 0u) << sensors;
        EXPECT_NE(sensors.find(" | Tp0D: celsius=44.8 type='flt ' | refused=2\n"),
                  std::string::npos)
            << sensors;
        const std::string json = daemon.request("SENSORSJSON");
        EXPECT_NE(json.find(R"(],"refused":["TaLP","Tp05"]})"), std::string::npos) << json;
    }
    const std::string status = daemon.request("STATUS");
    EXPECT_NE(status.find(" fan0: rpm=1800 min=1200 max=4800 mode=refused target=1800 "
                          "mode_key=F0md target_key=F0Tg "),
              std::string::npos)
        << status;
    EXPECT_EQ(daemon.request("SET 50"), "ERROR key_refused fan=0 key=F0md\n");
    EXPECT_EQ(daemon.request("HELD"), "OK held=0\n");
}

}  // namespace
}  // namespace fanhelper::testing
