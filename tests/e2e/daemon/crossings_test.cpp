// Where two events cross, over a real socket on a slow simulated machine: a
// wake's re-apply and the commands that came meanwhile, a session that ended
// and a sleep, a second sleep during the wake's re-apply. The daemon's own
// jobs act on what it holds when they run, never on a copy made earlier.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

/// The default machine with fan `fan` slow to follow: its mode shows 1.5 s
/// after a write, its target 2 s after.
std::string slowFan(int fan) {
    std::string text = exampleMachine("apple-silicon-2fan");
    const std::string f = "F" + std::to_string(fan);
    const std::string mode = "key " + f + "md ";
    size_t at = text.find("delay=0.3", text.find(mode));
    text.replace(at, 9, "delay=1.5");
    const std::string target = "key " + f + "Tg ";
    at = text.find('\n', text.find(target));
    text.insert(at, " delay=2");
    return text;
}

/// A daemon on `text`, with the power FIFO.
class PowerDaemon {
  public:
    explicit PowerDaemon(const std::string& text)
        : machine_(files_.write("machine", text)), power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_POWER=" + power_};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    std::string ask(const std::string& request) const { return daemon_->request(request); }
    std::string status() const { return machineStatus(machine_); }
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }
    bool logs(const std::string& line, double seconds) {
        return daemon_->process().waitForStderr(line + "\n", seconds);
    }

  private:
    TempDir files_;
    std::string machine_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

// SETFAN 0 40 unlocks the fans again after the sleep (seconds) across the
// moment the wake's re-apply is due, and AUTOFAN 0 waits behind it: the
// re-apply must not bring back the 50 % of before the sleep once AUTOFAN has
// been answered.
TEST(Crossings, AWakesReapplyDoesNotUndoTheCommandsThatCameMeanwhile) {
    FANHELPER_REQUIRE_ROOT();
    // In this process on a clock that jumps while everyone waits.
    ClockedDaemon on(exampleMachine("apple-silicon-2fan"));
    ASSERT_EQ(on.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    on.notice("sleep");
    ASSERT_TRUE(on.logs("power: sleep acknowledged", 20));
    on.notice("wake");
    on.pass(2);
    auto forty = std::async(std::launch::async, [&] { return on.request("SETFAN 0 40"); });
    on.pass(0.3);
    auto automatic = std::async(std::launch::async, [&] { return on.request("AUTOFAN 0"); });
    EXPECT_EQ(forty.get(), "OK fan_power=40% fans=1 targets=2640rpm mode=manual fan=0\n");
    EXPECT_EQ(automatic.get(), "OK fan=0 mode=automatic\n");
    ASSERT_TRUE(on.logs("power: wake re-applied=0", 20)) << on.log();
    // Long enough for any write of a re-apply to show.
    on.pass(2);
    EXPECT_NE(on.status().find("fan0: rpm=2640 min=1200 max=4800 mode=0"), std::string::npos)
        << on.status();
    EXPECT_EQ(on.request("HELD"), "OK held=0\n");
}

// A session's hand-back waits behind another client's slow set when a sleep
// comes: the sleep must not drop it, and the wake must not bring the dead
// session's lease back.
TEST(Crossings, ADeadSessionsLeaseDoesNotComeBackAfterASleep) {
    FANHELPER_REQUIRE_ROOT();
    PowerDaemon on(slowFan(1));
    {
        const int app = connectTo(on.daemon().socketPath());
        ASSERT_GE(app, 0);
        const std::string lines = "SESSION\nSETFAN 0 50\n";
        ASSERT_EQ(::send(app, lines.data(), lines.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(lines.size()));
        std::string got;
        char chunk[512];
        while (got.find("fan=0\n") == std::string::npos) {
            const ssize_t n = recv(app, chunk, sizeof chunk, 0);
            ASSERT_GT(n, 0) << got;
            got.append(chunk, static_cast<size_t>(n));
        }
        ASSERT_EQ(got,
                  "OK session v1\nOK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
        auto other = std::async(std::launch::async, [&] { return on.ask("SETFAN 1 60"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::close(app);  // its hand-back waits behind the slow set
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        on.notice("sleep");
        EXPECT_EQ(other.get(), "ERROR interrupted_by_sleep\n");
    }
    ASSERT_TRUE(on.logs("power: sleep acknowledged", 20));
    on.notice("wake");
    ASSERT_TRUE(on.logs("power: wake re-applied=0", 20)) << on.daemon().process().stderrText();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(on.ask("HELD"), "OK held=0\n");
    const std::string status = on.status();
    EXPECT_EQ(status.find("mode=1"), std::string::npos) << status;
    EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
}

// Both fans held, fan 1 slow: a sleep comes while the wake's re-apply is on
// fan 1. The cut re-apply ends nothing: no wake is logged, the fans stay the
// system's through the sleep (no look engages one, Ftst 0), and the next wake
// applies both settings again. The daemon runs in this process on a clock
// that jumps while it waits.
TEST(Crossings, ASecondSleepDuringTheWakesReapplyLeavesTheFansToTheSystemUntilTheNextWake) {
    FANHELPER_REQUIRE_ROOT();
    ClockedDaemon on(slowFan(1));
    const auto countInLog = [&](const std::string& text) {
        const std::string log = on.log();
        size_t count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_EQ(on.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    ASSERT_EQ(on.request("SETFAN 1 60"),
              "OK fan_power=60% fans=1 targets=3680rpm mode=manual fan=1\n");
    on.notice("sleep");
    ASSERT_TRUE(on.logs("power: sleep acknowledged", 20));
    on.notice("wake");
    // The re-apply starts 5 s after the wake; fan 0 is done at once, fan 1
    // takes seconds.
    ASSERT_TRUE(on.statusShows("fan0: rpm=3000 min=1200 max=4800 mode=1", 12)) << on.status();
    on.notice("sleep");
    on.eventually([&] { return countInLog("power: sleep acknowledged") >= 2; }, 20);
    ASSERT_EQ(countInLog("power: sleep acknowledged"), 2u);
    // Past a look at the held fans.
    on.pass(7);
    EXPECT_EQ(countInLog("power: wake re-applied="), 0u) << on.log();
    std::string status = on.status();
    EXPECT_EQ(status.find("mode=1"), std::string::npos) << status;
    EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
    EXPECT_EQ(on.request("HELD"),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=60% "
              "reasserted=0 owner=request\n");
    on.notice("wake");
    ASSERT_TRUE(on.logs("power: wake re-applied=2", 30)) << on.log();
    status = on.status();
    EXPECT_NE(status.find("fan0: rpm=3000 min=1200 max=4800 mode=1 target=3000"), std::string::npos)
        << status;
    EXPECT_TRUE(on.statusShows("mode=1 target=3680", 5)) << on.status();
}

}  // namespace
}  // namespace fanhelper::testing
