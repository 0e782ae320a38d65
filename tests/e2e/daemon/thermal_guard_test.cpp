// The thermal guard over a real socket: heavy pressure from the simulator's
// power FIFO, or a CPU sensor of the machine file at the ceiling, hands the
// fans held below full speed back to the system, their settings kept, and
// applies them again once calm has lasted (shortened here by the simulator's
// TARNWICK_SMC_SIM_THERMAL_CALM; the full minute is the rules' unit test's).
#include <unistd.h>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GuardedDaemon {
  public:
    explicit GuardedDaemon(std::vector<std::string> arguments = {})
        : machine_(files_.write("machine", defaultMachineText())), power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_POWER=" + power_,
                       "TARNWICK_SMC_SIM_THERMAL_CALM=1"};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    const std::string& machine() const { return machine_; }
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }
    void setSensor(const std::string& key, const std::string& celsius) const {
        ASSERT_TRUE(
            replaceKeyFields(machine_, key, "type=\"flt \" size=4 attr=0x80 value=" + celsius));
    }

  private:
    TempDir files_;
    std::string machine_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

TEST(ThermalGuard, HeavyPressureHandsBackTheFansBelowFullAndCalmAppliesThemAgain) {
    FANHELPER_REQUIRE_ROOT();
    GuardedDaemon on;
    RunningDaemon& daemon = on.daemon();
    EXPECT_EQ(daemon.request("GUARD"), "OK guard=none pressure=unknown hottest=none ceiling=100\n");
    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    ASSERT_EQ(daemon.request("SETFAN 1 100"),
              "OK fan_power=100% fans=1 targets=5200rpm mode=manual fan=1\n");
    on.notice("thermal heavy");
    ASSERT_TRUE(daemon.process().waitForStderr("thermal: pressure=heavy returned=1\n", 1));
    std::string status = machineStatus(on.machine());
    EXPECT_TRUE(has(status, "fan0: rpm=3000 min=1200 max=4800 mode=0")) << status;
    EXPECT_TRUE(has(status, "fan1: rpm=5200 min=1400 max=5200 mode=1 target=5200")) << status;
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request guard=thermal"
              " | fan1: setting=100% reasserted=0 owner=request\n");
    const std::string guard = daemon.request("GUARD");
    EXPECT_TRUE(guard.rfind("OK guard=thermal pressure=heavy hottest=", 0) == 0) << guard;
    EXPECT_TRUE(has(guard, " ceiling=100\n")) << guard;
    // A set below full waits for the guard; at full it runs.
    EXPECT_EQ(daemon.request("SETFAN 1 40"), "ERROR thermal_guard\n");
    EXPECT_EQ(daemon.request("SETRPM 1 3000"), "ERROR thermal_guard\n");
    // Moderate is calm; the settings come back at a look after the calm.
    on.notice("thermal moderate");
    ASSERT_TRUE(daemon.process().waitForStderr("thermal: pressure=moderate re-applied=1\n", 12));
    status = machineStatus(on.machine());
    EXPECT_TRUE(has(status, "fan0: rpm=3000 min=1200 max=4800 mode=1 target=3000")) << status;
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=100% "
              "reasserted=0 owner=request\n");
    EXPECT_TRUE(has(daemon.request("GUARD"), "OK guard=none pressure=moderate hottest="));
    // Not taken for a take-back while it was the system's.
    EXPECT_FALSE(has(daemon.process().stderrText(), "left to the system"));
}

// The daemon in this process on a clock that jumps while it waits: the
// looks that count the ceiling's readings take no real time.
TEST(ThermalGuard, TheCeilingHoldsUntilTenDegreesBelowIt) {
    FANHELPER_REQUIRE_ROOT();
    ClockedDaemon daemon(ClockedDaemon::Options{defaultMachineText(), 90, 1.0});
    const auto setSensor = [&](const std::string& celsius) {
        ASSERT_TRUE(replaceKeyFields(daemon.machine(), "Tp05",
                                     "type=\"flt \" size=4 attr=0x80 value=" + celsius));
    };
    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    setSensor("95");
    // Three looks in a row, 5 s apart.
    ASSERT_TRUE(daemon.logs("thermal: ceiling=90 hottest=95 returned=1\n", 25));
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=1 | fan0: setting=50% reasserted=0 owner=request guard=ceiling\n");
    EXPECT_EQ(daemon.request("GUARD"), "OK guard=ceiling pressure=unknown hottest=95 ceiling=90\n");
    EXPECT_TRUE(has(daemon.status(), "fan0: rpm=3000 min=1200 max=4800 mode=0"));
    // Under the ceiling but not 10 °C under it: still guarded a look later.
    setSensor("85");
    ASSERT_TRUE(
        daemon.replyIs("GUARD", "OK guard=ceiling pressure=unknown hottest=85 ceiling=90", 8));
    daemon.pass(6);
    EXPECT_EQ(daemon.request("GUARD"), "OK guard=ceiling pressure=unknown hottest=85 ceiling=90\n");
    setSensor("79.5");
    ASSERT_TRUE(daemon.logs("thermal: ceiling=90 hottest=79.5 re-applied=1\n", 15));
    EXPECT_TRUE(has(daemon.status(), "fan0: rpm=3000 min=1200 max=4800 mode=1 target=3000"));
}

TEST(ThermalGuard, AThermalCeilingThatIsNoWholeNumberOfDegreesIsAUsageError) {
    TempDir dir;
    const std::vector<std::string> commands[] = {
        {"--daemon", "--socket", dir.file("s")},
        {"--print-daemon-plist", "--allowed-uid", "501"},
    };
    for (const std::vector<std::string>& command : commands) {
        for (const char* value :
             std::initializer_list<const char*>{"abc", "-5", "151", "90.5", "", nullptr}) {
            std::vector<std::string> arguments = command;
            arguments.push_back("--thermal-ceiling");
            if (value != nullptr) {
                arguments.push_back(value);
            }
            SCOPED_TRACE(::testing::PrintToString(arguments));
            ProcessOptions options;
            options.timeoutSeconds = 10;
            const ProcessResult result = runHelper(arguments, options);
            EXPECT_EQ(result.exitStatus, 64);
            EXPECT_EQ(result.err, "ERROR invalid_thermal_ceiling\n");
        }
    }
    EXPECT_NE(access(dir.file("s").c_str(), F_OK), 0);
}

TEST(ThermalGuard, TheCeilingIsWrittenIntoThePropertyListOnlyWhenGiven) {
    const std::string given =
        runHelper({"--print-daemon-plist", "--allowed-uid", "501", "--thermal-ceiling", "0"}).out;
    EXPECT_TRUE(has(given,
                    "        <string>501</string>\n"
                    "        <string>--thermal-ceiling</string>\n"
                    "        <string>0</string>\n"
                    "    </array>\n"))
        << given;
    EXPECT_FALSE(has(runHelper({"--print-daemon-plist", "--allowed-uid", "501"}).out, "thermal"));
}

}  // namespace
}  // namespace fanhelper::testing
