// How the built daemon hands fans back when a write fails, over a real
// socket: AUTO's reply and HELD, the stop's exit status and log, the sleep's
// log line, a curve's fail-safe. Faults are put into the machine file while
// the daemon runs, under the simulator's own lock, as another process would.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

/// Adds `fault` to `key`'s fields in the machine file at `machine`, or takes
/// it out again.
void putFault(const std::string& machine, const std::string& key, const std::string& fault,
              bool on) {
    const int lock = open((machine + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    std::string fields = keyFields(machine, key);
    const size_t at = fields.find(" " + fault);
    if (on && at == std::string::npos) {
        fields += " " + fault;
    } else if (!on && at != std::string::npos) {
        fields.erase(at, fault.size() + 1);
    }
    EXPECT_TRUE(replaceKeyFields(machine, key, fields));
    close(lock);
}

/// A daemon on a copy of the two-fan Apple silicon example, with its power
/// FIFO.
class HandBackDaemon {
  public:
    HandBackDaemon()
        : machine_(files_.write("machine", exampleMachine("apple-silicon-2fan"))),
          power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_POWER=" + power_};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    std::string ask(const std::string& request) const {
        std::string reply = daemon_->request(request);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }
    bool statusShows(const std::string& part, double seconds = 6) const {
        return eventually([&] { return machineStatus(machine_).find(part) != std::string::npos; },
                          seconds);
    }
    bool heldIs(const std::string& reply, double seconds) const {
        return eventually([&] { return ask("HELD") == reply; }, seconds);
    }
    void fault(const std::string& key, const std::string& fault, bool on) const {
        putFault(machine_, key, fault, on);
    }
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }
    std::string record() const {
        return readFileText(daemon_->dir().file("perf.fans")).value_or("");
    }

  private:
    TempDir files_;
    std::string machine_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

/// The same daemon's service in this process, on a clock that jumps while
/// it waits: the hand-back's retries and deadlines take no real time.
class ClockedHandBack {
  public:
    ClockedHandBack() : daemon_(exampleMachine("apple-silicon-2fan")) {}
    ClockedDaemon& daemon() { return daemon_; }
    std::string ask(const std::string& request) {
        std::string reply = daemon_.request(request);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        return reply;
    }
    bool statusShows(const std::string& part, double seconds = 6) {
        return daemon_.statusShows(part, seconds);
    }
    bool heldIs(const std::string& reply, double seconds) {
        return daemon_.replyIs("HELD", reply, seconds);
    }
    void fault(const std::string& key, const std::string& fault, bool on) {
        putFault(daemon_.machine(), key, fault, on);
    }

  private:
    ClockedDaemon daemon_;
};

const std::string kWriteRefused = "write-result=0x85";
const std::string kNotPrivileged = "write-call-error=0xe00002c1";

// AUTO with fan 0's mode refusing writes still returns fan 1, says which fan
// is not back, and holds fan 0 as returning; once writes work again the
// daemon's look returns it and lets Ftst go.
TEST(DaemonHandBack, AutoTriesEveryFanAndHoldsTheOneItCouldNotReturnUntilItComesBack) {
    FANHELPER_REQUIRE_ROOT();
    ClockedHandBack on;
    ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
    ASSERT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=1"));
    on.fault("F0md", kWriteRefused, true);
    EXPECT_EQ(on.ask("AUTO"), "ERROR auto_incomplete fans=0 detail=thermal_manager_rejected_auto");
    EXPECT_EQ(on.ask("HELD"), "OK held=1 | fan0: setting=returning reasserted=0 owner=request");
    EXPECT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=0", 1));
    EXPECT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=1", 1));
    EXPECT_TRUE(on.daemon().logs(
        "fan 0: not returned to automatic detail=thermal_manager_rejected_auto\n", 1));

    on.fault("F0md", kWriteRefused, false);
    EXPECT_TRUE(on.heldIs("OK held=0", 15));
    EXPECT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=0"));
    EXPECT_TRUE(on.statusShows("ftst=0"));
    EXPECT_EQ(on.daemon().heldRecord(), "");
    // The history tells the failed hand-back once, not each retry of the look.
    const std::string events = on.ask("EVENTS 3600");
    const size_t failed =
        events.find(" handback-failed fan=0 detail=thermal_manager_rejected_auto");
    EXPECT_NE(failed, std::string::npos) << events;
    EXPECT_EQ(events.find("handback-failed", failed + 2), std::string::npos) << events;
}

// A stop whose hand-back cannot return fan 0 (its writes refused for lack of
// privilege, which no retry cures) logs the fan, keeps the record naming it
// and exits 75; fan 1 is back.
TEST(DaemonHandBack, AStopThatCannotReturnAFanExitsWithStatus75AndKeepsTheRecord) {
    FANHELPER_REQUIRE_ROOT();
    HandBackDaemon on;
    ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
    ASSERT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=1"));
    on.fault("F0md", kNotPrivileged, true);
    kill(on.daemon().process().pid(), SIGTERM);
    EXPECT_EQ(on.daemon().process().waitExit(30), 75);
    EXPECT_NE(on.daemon().process().stderrText().find(
                  "fan 0: not returned to automatic detail=thermal_manager_rejected_auto\n"),
              std::string::npos);
    EXPECT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=0", 1));
    EXPECT_EQ(on.record(),
              "pid " + std::to_string(on.daemon().process().pid()) + " fans 0 ftst 1\n");
}

// A write that fails for a while during the stop's hand-back is retried: the
// stop ends with every fan automatic and status 0.
TEST(DaemonHandBack, AStopRetriesAWriteThatFailsForAWhile) {
    FANHELPER_REQUIRE_ROOT();
    HandBackDaemon on;
    ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
    ASSERT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=1"));
    // Both the mode and the unlock refuse: the switch's own attempts end at
    // once, and only a retry can return the fan.
    on.fault("F0md", kWriteRefused, true);
    on.fault("Ftst", kWriteRefused, true);
    kill(on.daemon().process().pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    on.fault("F0md", kWriteRefused, false);
    on.fault("Ftst", kWriteRefused, false);
    EXPECT_EQ(on.daemon().process().waitExit(30), 0) << on.daemon().process().stderrText();
    EXPECT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=0", 1));
    EXPECT_TRUE(on.statusShows("ftst=0", 1));
    EXPECT_EQ(on.record(), "");
}

// A sleep whose hand-back cannot return fan 0 is acknowledged at once, its
// log line saying what is still manual; the wake applies both settings again.
TEST(DaemonHandBack, ASleepWithAFanThatCannotGoBackIsAcknowledgedAndLogged) {
    FANHELPER_REQUIRE_ROOT();
    HandBackDaemon on;
    ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
    ASSERT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=1"));
    on.fault("F0md", kNotPrivileged, true);
    on.notice("sleep");
    EXPECT_TRUE(on.daemon().process().waitForStderr(
        "power: sleep acknowledged returned=1 still_manual=0\n", 20));
    EXPECT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=0", 1));
    on.fault("F0md", kNotPrivileged, false);
    on.notice("wake");
    EXPECT_TRUE(on.daemon().process().waitForStderr("power: wake re-applied=2\n", 15));
    EXPECT_EQ(on.ask("HELD"),
              "OK held=2 | fan0: setting=60% reasserted=0 owner=request | fan1: setting=60% "
              "reasserted=0 owner=request");
}

// During a stop a sleep is acknowledged only once the stop's hand-back has
// ended, whether the notice came before SIGTERM or after it: fan 0's writes
// fail for a while, and the acknowledgement finds it automatic.
TEST(DaemonHandBack, ASleepDuringAStopIsAcknowledgedOnceTheStopsHandBackHasEnded) {
    FANHELPER_REQUIRE_ROOT();
    for (const bool sleepFirst : {false, true}) {
        SCOPED_TRACE(sleepFirst ? "sleep, then SIGTERM" : "SIGTERM, then sleep");
        ClockedHandBack on;
        ClockedDaemon& daemon = on.daemon();
        ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
        ASSERT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=1"));
        on.fault("F0md", kWriteRefused, true);
        on.fault("Ftst", kWriteRefused, true);
        if (sleepFirst) {
            daemon.notice("sleep");
            daemon.pass(0.3);
            daemon.stop();
        } else {
            daemon.stop();
            daemon.pass(0.3);
            daemon.notice("sleep");
        }
        EXPECT_FALSE(daemon.logs("power: sleep acknowledged", 1.2))
            << "acknowledged with fan 0 still manual";
        on.fault("F0md", kWriteRefused, false);
        on.fault("Ftst", kWriteRefused, false);
        EXPECT_TRUE(daemon.logs("power: sleep acknowledged\n", 20)) << daemon.log();
        EXPECT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=0", 0));
        ASSERT_TRUE(daemon.ended(30)) << daemon.log();
        EXPECT_TRUE(daemon.returnedAll()) << daemon.log();
    }
}

// A stop's hand-back that cannot return fan 0 (its mode and the unlock
// refuse writes) retries for its 80 s, but a
// sleep notice that came meanwhile is answered 20 s after it came, saying
// what still reads manual.
TEST(DaemonHandBack, ASleepDuringAStopThatCannotReturnAFanIsAcknowledgedAfter20Seconds) {
    FANHELPER_REQUIRE_ROOT();
    ClockedHandBack on;
    ClockedDaemon& daemon = on.daemon();
    ASSERT_EQ(on.ask("SET 60"), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual");
    ASSERT_TRUE(on.statusShows("fan1: rpm=3680 min=1400 max=5200 mode=1"));
    on.fault("F0md", kWriteRefused, true);
    on.fault("Ftst", kWriteRefused, true);
    daemon.stop();
    daemon.pass(0.3);
    const double notice = daemon.now();
    daemon.notice("sleep");
    EXPECT_TRUE(daemon.logs("power: sleep acknowledged returned=1 still_manual=0\n", 60));
    const double waited = daemon.now() - notice;
    EXPECT_GE(waited, 19);
    EXPECT_FALSE(daemon.ended(0)) << "the stop's hand-back goes on";
    EXPECT_TRUE(on.statusShows("fan0: rpm=3360 min=1200 max=4800 mode=1", 0));
}

// A curve's fail-safe whose hand-back fails while writes are refused is
// tried again until they work: the fan does not stay manual.
TEST(DaemonHandBack, ACurvesFailSafeIsRetriedUntilWritesWorkAgain) {
    FANHELPER_REQUIRE_ROOT();
    HandBackDaemon on;
    ASSERT_EQ(on.ask("CURVE 0 Tp01 40:0,60:60").rfind("OK curve fan=0", 0), 0u);
    ASSERT_TRUE(on.statusShows(" mode=1 target=", 6));
    on.fault("F0md", kWriteRefused, true);
    on.fault("Ftst", kWriteRefused, true);
    on.fault("Tp01", "read-result=0x84", true);
    ASSERT_TRUE(eventually(
        [&] { return on.ask("CURVES").find("state=failsafe") != std::string::npos; }, 20))
        << on.ask("CURVES");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(on.statusShows("min=1200 max=4800 mode=1", 1)) << "still manual meanwhile";
    on.fault("F0md", kWriteRefused, false);
    on.fault("Ftst", kWriteRefused, false);
    EXPECT_TRUE(on.heldIs("OK held=0", 20)) << on.ask("HELD");
    EXPECT_TRUE(on.statusShows("min=1200 max=4800 mode=0"));
    EXPECT_TRUE(on.statusShows("ftst=0"));
}

// A daemon that died left fan 0 manual and its record; the next one cannot
// return it at start (writes refused for lack of privilege): it serves all
// the same, HELD shows the fan as returning, and it comes back once writes
// work again.
TEST(DaemonHandBack, AFanTheStartCouldNotReturnIsHeldAsReturningUntilItComesBack) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    std::string text = exampleMachine("apple-silicon-2fan");
    const std::string manual = "F0md   type=\"ui8 \" size=1 attr=0xd4 value=0";
    ASSERT_NE(text.find(manual), std::string::npos);
    text.replace(text.find(manual), manual.size(),
                 "F0md   type=\"ui8 \" size=1 attr=0xd4 value=1 " + kNotPrivileged);
    const std::string machine = files.write("machine", text);
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    options.env = {"TARNWICK_SMC_SIM=" + machine};
    // The record is written before the daemon starts: its folder is the
    // daemon's own temporary one, so the daemon is started by hand here.
    const std::string state = files.file("perf");
    ASSERT_EQ(chmod(files.write("perf.fans", "pid 1 fans 0 ftst 1\n").c_str(), 0600), 0);
    options.env.push_back("TARNWICK_PERF_STATE=" + state);
    RunningDaemon daemon(options);
    ASSERT_TRUE(daemon.process().waitForStderr(" ready socket=", 30));
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=1 | fan0: setting=returning reasserted=0 owner=request\n");
    // The history's first event tells the fan the start took over.
    const std::string events = daemon.request("EVENTS 60");
    EXPECT_NE(events.find("Z start held=1"), std::string::npos) << events;
    ASSERT_TRUE(
        replaceKeyFields(machine, "F0md", "type=\"ui8 \" size=1 attr=0xd4 value=1 locked-by=Ftst"));
    EXPECT_TRUE(eventually([&] { return daemon.request("HELD") == "OK held=0\n"; }, 15));
    EXPECT_NE(machineStatus(machine).find("fan0: rpm=1800 min=1200 max=4800 mode=0"),
              std::string::npos);
}

}  // namespace
}  // namespace fanhelper::testing
