// The daemon keeps the fans where it was told: a fan the system takes back
// is engaged again (three times in ten minutes), one someone else set is left
// to them, and a sleep hands every fan back until the wake, over a real
// socket, with the machine file edited as the system (another process)
// would change it, and the simulator's power FIFO standing in for IOKit.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string statusOf(const std::string& machine) {
    return machineStatus(machine);
}

/// Asks HELD until its reply is `expected`, for at most `seconds`.
bool heldBecomes(const RunningDaemon& daemon, const std::string& expected, double seconds) {
    const auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        if (daemon.request("HELD") == expected + "\n") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

/// A daemon on a copy of `text` in its own temporary folder.
class DaemonOn {
  public:
    explicit DaemonOn(const std::string& text, bool powerFifo = false)
        : machine_(files_.write("machine", text)), power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_};
        if (powerFifo) {
            options.env.push_back("TARNWICK_SMC_SIM_POWER=" + power_);
        }
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    const std::string& machine() const { return machine_; }
    /// Writes one line into the power FIFO.
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }

  private:
    TempDir files_;
    std::string machine_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

TEST(KeptSettings, AFanTheSystemTookBackIsEngagedAgainAndOneSetElsewhereIsLeftAlone) {
    FANHELPER_REQUIRE_ROOT();
    DaemonOn on(defaultMachineText());
    RunningDaemon& daemon = on.daemon();
    ASSERT_EQ(daemon.request("SET 60"),
              "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=60% reasserted=0 owner=request | fan1: setting=60% "
              "reasserted=0 owner=request\n");
    // The system takes fan 0 back: automatic, at its own target.
    setKey(on.machine(), "F0md", "0");
    setKey(on.machine(), "F0Tg", "1800");
    // Engaged again within one look (5 s) and one command's time.
    EXPECT_TRUE(heldBecomes(daemon,
                            "OK held=2 | fan0: setting=60% reasserted=1 owner=request | fan1: "
                            "setting=60% reasserted=0 owner=request",
                            12));
    EXPECT_NE(statusOf(on.machine()).find("fan0: rpm=3360 min=1200 max=4800 mode=1 target=3360"),
              std::string::npos);
    // Someone else (the command line) sets fan 1: the daemon lets it go.
    setKey(on.machine(), "F1Tg", "2500");
    EXPECT_TRUE(heldBecomes(daemon, "OK held=1 | fan0: setting=60% reasserted=1 owner=request", 8));
    const std::string status = statusOf(on.machine());
    EXPECT_NE(status.find("fan1: rpm=2500 min=1400 max=5200 mode=1 target=2500"), std::string::npos)
        << status;
    // The unlock stays while fan 1, someone else's, is manual.
    EXPECT_NE(status.find("ftst=1"), std::string::npos) << status;
    EXPECT_EQ(daemon.process().stderrText().find("left to the system"), std::string::npos);
}

// The daemon in this process on a clock that jumps while it waits: four
// looks' take-backs take no real time.
TEST(KeptSettings, AFourthTakeBackInTenMinutesLeavesTheFanToTheSystem) {
    FANHELPER_REQUIRE_ROOT();
    // Mode writes take at once here, so each re-assert is quick.
    ClockedDaemon daemon(exampleMachine("intel-2fan"));
    ASSERT_EQ(daemon.request("SETRPM 1 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=1\n");
    for (int reasserts = 1; reasserts <= 3; ++reasserts) {
        SCOPED_TRACE(reasserts);
        setKey(daemon.machine(), "F1Md", "0");
        ASSERT_TRUE(daemon.replyIs("HELD",
                                   "OK held=1 | fan1: setting=3000rpm reasserted=" +
                                       std::to_string(reasserts) + " owner=request",
                                   8));
    }
    setKey(daemon.machine(), "F1Md", "0");
    ASSERT_TRUE(daemon.replyIs("HELD", "OK held=0", 8));
    EXPECT_TRUE(daemon.logs("fan 1: left to the system after 3 re-asserts in 10 min\n", 10));
    // The history counts each take-back against the three allowed.
    const std::string events = daemon.request("EVENTS 600");
    size_t at = 0;
    for (const char* event : {"reassert fan=1 count=1 of=3", "reassert fan=1 count=2 of=3",
                              "reassert fan=1 count=3 of=3", "give-up fan=1 after=3\n"}) {
        at = events.find(event, at);
        EXPECT_NE(at, std::string::npos) << event << " in " << events;
    }
    // Not engaged again.
    daemon.pass(6);
    EXPECT_NE(daemon.status().find("fan1: rpm=3000 min=2000 max=5489 mode=0"), std::string::npos);
}

TEST(KeptSettings, ASleepHandsTheFansBackAndTheWakeAppliesTheirSettingsAgain) {
    FANHELPER_REQUIRE_ROOT();
    DaemonOn on(defaultMachineText(), /*powerFifo=*/true);
    RunningDaemon& daemon = on.daemon();
    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    ASSERT_EQ(daemon.request("SETRPM 1 4000"),
              "OK fan_rpm=4000 fans=1 targets=4000rpm mode=manual fan=1\n");
    on.notice("sleep");
    ASSERT_TRUE(daemon.process().waitForStderr("power: sleep acknowledged\n", 5));
    // Back before the sleep was allowed.
    std::string status = statusOf(on.machine());
    EXPECT_NE(status.find("fan0: rpm=3000 min=1200 max=4800 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("fan1: rpm=4000 min=1400 max=5200 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
    // Still held, to be applied again.
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=4000rpm "
              "reasserted=0 owner=request\n");
    const auto woken = Clock::now();
    on.notice("wake");
    ASSERT_TRUE(daemon.process().waitForStderr("power: wake re-applied=2\n", 20));
    EXPECT_GE(secondsSince(woken), 5.0);
    status = statusOf(on.machine());
    EXPECT_NE(status.find("fan0: rpm=3000 min=1200 max=4800 mode=1 target=3000"), std::string::npos)
        << status;
    EXPECT_NE(status.find("fan1: rpm=4000 min=1400 max=5200 mode=1 target=4000"), std::string::npos)
        << status;
    // A re-apply is not a re-assert.
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=4000rpm "
              "reasserted=0 owner=request\n");
}

// A sleep notice at any moment of a SET: the set stops at its next step (a
// poll interval at most), rolls back and is answered so, and the fans are
// back and Ftst released within a second of the notice.
TEST(KeptSettings, ASleepAnywhereInASetIsAcknowledgedWithinASecond) {
    FANHELPER_REQUIRE_ROOT();
    const double points[] = {0.2, 0.9, 1.7, 2.5, 3.4, 4.3, 4.8, 5.1, 6.0};
    std::vector<std::thread> walks;
    std::mutex mutex;
    for (double at : points) {
        walks.emplace_back([at, &mutex] {
            DaemonOn on(defaultMachineText(), /*powerFifo=*/true);
            RunningDaemon& daemon = on.daemon();
            auto reply = std::async(std::launch::async,
                                    [&] { return roundTrip(daemon.socketPath(), "SET 60\n"); });
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            const auto noticed = Clock::now();
            on.notice("sleep");
            const bool acknowledged =
                daemon.process().waitForStderr("power: sleep acknowledged\n", 5);
            const double took = secondsSince(noticed);
            const std::string answer = reply.get();
            const std::string status = statusOf(on.machine());
            std::lock_guard<std::mutex> lock(mutex);
            SCOPED_TRACE("sleep " + std::to_string(at) + " s into SET 60");
            EXPECT_TRUE(acknowledged);
            EXPECT_LT(took, 1.0);
            EXPECT_TRUE(answer == "ERROR interrupted_by_sleep\n" ||
                        answer == "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n")
                << answer;
            EXPECT_NE(status.find("fan0: rpm="), std::string::npos);
            EXPECT_EQ(status.find("mode=1"), std::string::npos) << status;
            EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
        });
    }
    for (std::thread& walk : walks) {
        walk.join();
    }
}

TEST(KeptSettings, APowerFifoPathThatIsNoFifoStopsTheStart) {
    TempDir dir;
    const std::string file = dir.write("power", "not a fifo\n");
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + dir.file("machine"), "TARNWICK_SMC_SIM_POWER=" + file,
                   "TARNWICK_PERF_STATE=" + dir.file("perf")};
    options.timeoutSeconds = 10;
    const ProcessResult result =
        runHelper({"--daemon", "--socket", dir.file("s"), "--allowed-uid", "0"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "tarnwick-fanhelper simulator: cannot use the power FIFO " + file +
                              ": it is not a FIFO\n");
    EXPECT_EQ(readFileText(file).value_or(""), "not a fifo\n");
}

}  // namespace
}  // namespace fanhelper::testing
