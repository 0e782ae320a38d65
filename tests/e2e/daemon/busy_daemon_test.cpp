// A daemon in the middle of a fan command: what is answered at once, what
// waits its turn, what a newer command makes needless, and how a stop ends
// them, over a real socket on the default simulated machine, whose SET takes
// about five seconds (Ftst, then a mode that shows 0.3 s after its write).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/process_probe.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FANHELPER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FANHELPER_SANITIZED 1
#endif
#endif

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// A request sent now, from this thread, so that requests reach the daemon in
/// the order the test makes them; its reply and the moment it came are
/// collected later.
class Pending {
  public:
    Pending(const RunningDaemon& daemon, const std::string& request)
        : fd_(connectTo(daemon.socketPath())) {
        EXPECT_GE(fd_, 0) << "cannot connect to " << daemon.socketPath();
        const std::string line = request + "\n";
        EXPECT_EQ(send(fd_, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        shutdown(fd_, SHUT_WR);
        reply_ = std::async(std::launch::async, [fd = fd_] {
            timeval timeout{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            std::string reply;
            char chunk[512];
            ssize_t n;
            while ((n = recv(fd, chunk, sizeof(chunk), 0)) > 0) {
                reply.append(chunk, static_cast<size_t>(n));
            }
            return std::make_pair(reply, Clock::now());
        });
        // Long enough for the daemon to have read and judged it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending() {
        if (reply_.valid()) {
            reply_.wait();
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    /// The reply, and when it came.
    std::pair<std::string, Clock::time_point> get() { return reply_.get(); }
    std::string reply() { return get().first; }

  private:
    int fd_;
    std::future<std::pair<std::string, Clock::time_point>> reply_;
};

/// The fans' target keys in the order the trace at `path` shows them
/// written, a key written again straight after itself counted once.
std::vector<std::string> targetWrites(const std::string& path) {
    std::vector<std::string> keys;
    std::istringstream lines(readFileText(path).value_or(""));
    std::string command;
    std::string key;
    std::string result;
    while (lines >> command >> key >> result) {
        const bool target = key.size() == 4 && key[0] == 'F' && key.substr(2) == "Tg";
        if (command == "write" && target && (keys.empty() || keys.back() != key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

/// The reply to `request` and how long it took.
std::pair<std::string, double> timed(const RunningDaemon& daemon, const std::string& request) {
    const auto start = Clock::now();
    std::string reply = daemon.request(request);
    return {reply, secondsSince(start)};
}

std::string statusOf(const RunningDaemon& daemon) {
    return machineStatus(daemon.dir().file("machine"));
}

TEST(BusyDaemon, AnswersEveryWordThatMovesNoFanWhileASetRuns) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Pending set(daemon, "SET 60");
    struct Case {
        std::string request;
        std::string replyStart;
    };
    const Case cases[] = {
        {"PING", "OK tarnwick-fan-daemon v2\n"},
        // The machine as it stands: fan 0 not yet manual, Ftst being set.
        {"STATUS", "OK fans=2 device=Mac14,6 | fan0: rpm=1800 min=1200 max=4800 mode=0 "},
        {"STATUSJSON", "OK {\"device\":\"Mac14,6\""},
        {"DIAG", "OK device=Mac14,6 fans=2 uid=0 | FNum: "},
        {"SENSORS", "OK sensors=10 | "},
        {"SENSORSJSON", "OK {\"sensors\":["},
        {"CAPABILITIES", "OK PING PERF LOWPOWER STATUS DIAG SET AUTO CAPABILITIES "},
        {"PERF OFF", "OK perf_off restored=0\n"},
        {"PERF", "ERROR invalid_perf\n"},
        {"LOWPOWER 2", "ERROR invalid_lowpower\n"},
        {"status", "ERROR unknown_command\n"},
        // A fan command's arguments are judged before it waits.
        {"SET fifty", "ERROR invalid_percent\n"},
        {"SETFAN x 50", "ERROR invalid_fan\n"},
        {"SETRPM 0 fast", "ERROR invalid_rpm\n"},
        {"SETFAN 9 50", "ERROR no_such_fan fan=9\n"},
        {"AUTOFAN 7", "ERROR no_such_fan fan=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const auto [reply, seconds] = timed(daemon, c.request);
        EXPECT_EQ(reply.substr(0, c.replyStart.size()), c.replyStart);
        EXPECT_LT(seconds, 0.5);
    }
    EXPECT_EQ(set.reply(), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
}

TEST(BusyDaemon, FanCommandsRunInArrivalOrderAndANewerOneSupersedesWhatItCovers) {
    FANHELPER_REQUIRE_ROOT();
    TempDir traced;
    RunningDaemon::Options options;
    options.env = {"TARNWICK_SMC_SIM_TRACE=" + traced.file("trace")};
    RunningDaemon daemon(options);
    Pending running(daemon, "SET 60");
    Pending fan0(daemon, "SETFAN 0 30");
    Pending fan1(daemon, "SETFAN 1 40");
    // Covers fan 0 alone: the waiting SETFAN 0 is needless, SETFAN 1 is not.
    // Its answer comes at once, not after the running SET's five seconds.
    const auto sent = Clock::now();
    Pending fan0Again(daemon, "SETFAN 0 20");
    const auto [superseded, supersededAt] = fan0.get();
    EXPECT_EQ(superseded, "ERROR superseded\n");
    EXPECT_LT(std::chrono::duration<double>(supersededAt - sent).count(), 3);
    // The running command is never dropped; the others follow in turn.
    EXPECT_EQ(running.reply(), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    EXPECT_EQ(fan1.reply(), "OK fan_power=40% fans=1 targets=2920rpm mode=manual fan=1\n");
    EXPECT_EQ(fan0Again.reply(), "OK fan_power=20% fans=1 targets=1920rpm mode=manual fan=0\n");
    // The order they ran in, as the machine saw their writes: the SET's fan 0
    // and fan 1, then SETFAN 1's, then SETFAN 0's.
    EXPECT_EQ(targetWrites(traced.file("trace")),
              (std::vector<std::string>{"F0Tg", "F1Tg", "F0Tg"}));
    const std::string status = statusOf(daemon);
    EXPECT_NE(status.find("fan0: rpm=1920 min=1200 max=4800 mode=1 target=1920"), std::string::npos)
        << status;
    EXPECT_NE(status.find("fan1: rpm=2920 min=1400 max=5200 mode=1 target=2920"), std::string::npos)
        << status;
}

TEST(BusyDaemon, ADraggedSliderEndsAtItsLastValue) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Pending running(daemon, "SET 60");
    std::vector<std::unique_ptr<Pending>> dragged;
    for (int percent : {61, 62, 63, 64, 65}) {
        dragged.push_back(std::make_unique<Pending>(daemon, "SET " + std::to_string(percent)));
    }
    Pending automatic(daemon, "AUTO");
    for (auto& pending : dragged) {
        EXPECT_EQ(pending->reply(), "ERROR superseded\n");
    }
    Pending last(daemon, "SET 70");
    EXPECT_EQ(automatic.reply(), "ERROR superseded\n");
    EXPECT_EQ(running.reply(), "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    EXPECT_EQ(last.reply(), "OK fan_power=70% fans=2 targets=3720,4060rpm mode=manual\n");
    EXPECT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
}

TEST(BusyDaemon, AStopInterruptsTheRunningCommandAndAnswersTheWaitingOnes) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Pending running(daemon, "SET 60");
    Pending waiting(daemon, "SETFAN 1 40");
    Pending alsoWaiting(daemon, "AUTOFAN 0");
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(waiting.reply(), "ERROR shutting_down\n");
    EXPECT_EQ(alsoWaiting.reply(), "ERROR shutting_down\n");
    EXPECT_EQ(running.reply(), "ERROR interrupted\n");
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::string status = statusOf(daemon);
    EXPECT_NE(status.find("fan0: rpm=1800 min=1200 max=4800 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("fan1: rpm=2000 min=1400 max=5200 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
}

TEST(BusyDaemon, ManyIdleConnectionsDelayNobody) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    std::vector<int> idle;
    for (int i = 0; i < 250; ++i) {
        const int fd = connectTo(daemon.socketPath());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Half of them send a part of a request and stop.
    for (size_t i = 0; i < idle.size(); i += 2) {
        ASSERT_EQ(send(idle[i], "PI", 2, MSG_NOSIGNAL), 2);
    }
    for (int i = 0; i < 20; ++i) {
        const auto [reply, seconds] = timed(daemon, "PING");
        EXPECT_EQ(reply, "OK tarnwick-fan-daemon v2\n");
        EXPECT_LT(seconds, 0.5);
    }
    for (int fd : idle) {
        close(fd);
    }
}

// With every descriptor taken by idle clients, a new connection is closed at
// once instead of waiting (or leaving the listener ready for ever), the ones
// already accepted are still answered, and the daemon serves again as soon
// as descriptors come free.
TEST(BusyDaemon, PastTheDescriptorLimitTheLoopGoesOn) {
    FANHELPER_REQUIRE_ROOT();
#ifdef FANHELPER_SANITIZED
    // Its checks open descriptors (clang's vptr check probes memory through a
    // pipe), and with none left it reports what it could not check.
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/prlimit";
    }
    RunningDaemon daemon;
    const ProcessResult limited = runProcess(
        "/usr/bin/prlimit", {"--pid", std::to_string(daemon.process().pid()), "--nofile=64:64"});
    ASSERT_EQ(limited.exitStatus, 0) << limited.err;
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) {
        const int fd = connectTo(daemon.socketPath());
        if (fd >= 0) {
            idle.push_back(fd);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A newcomer finds no descriptor: it is told at once by a closed
    // connection.
    const auto start = Clock::now();
    EXPECT_EQ(roundTrip(daemon.socketPath(), "PING\n", true, 5), "");
    EXPECT_LT(secondsSince(start), 1.0);
    // The first of them was accepted: its request is still answered.
    ASSERT_EQ(send(idle.front(), "PING\n", 5, MSG_NOSIGNAL), 5);
    shutdown(idle.front(), SHUT_WR);
    char reply[64] = {};
    timeval timeout{5, 0};
    setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    EXPECT_EQ(std::string(reply, static_cast<size_t>(recv(idle.front(), reply, sizeof reply, 0))),
              "OK tarnwick-fan-daemon v2\n");
    // Not spinning on the ready listener meanwhile.
    const long before = cpuTicks(daemon.process().pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(cpuTicks(daemon.process().pid()) - before, sysconf(_SC_CLK_TCK) / 4);
    for (int fd : idle) {
        close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_TRUE(daemon.process().running());
}

}  // namespace
}  // namespace fanhelper::testing
