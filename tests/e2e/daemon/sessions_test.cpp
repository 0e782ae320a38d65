// Sessions over a real socket: a connection whose first request is SESSION
// carries requests a line each, answered in order; the fans it sets are its
// lease and go back when it ends, whether the app closes it or dies; WATCH
// sends the status on time and when a fan changes.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// One session, as an app holds it: lines out, lines in.
class Session {
  public:
    explicit Session(const RunningDaemon& daemon, bool open = true)
        : fd_(connectTo(daemon.socketPath())) {
        EXPECT_GE(fd_, 0);
        if (open) {
            send("SESSION");
            EXPECT_EQ(line(), "OK session v1");
        }
    }
    ~Session() { close(); }

    void send(const std::string& lines) { sendRaw(lines + "\n"); }
    void sendRaw(const std::string& bytes) {
        EXPECT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    /// The next line, without its line feed; "" when none comes within
    /// `seconds` or the daemon closed the connection.
    std::string line(double seconds = 10) {
        const auto start = Clock::now();
        for (;;) {
            const size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string next = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return next;
            }
            const double left = seconds - secondsSince(start);
            pollfd ready{fd_, POLLIN, 0};
            if (left <= 0 || poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0) {
                return "";
            }
            char chunk[8192];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
                return "";
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }
    /// The next line that is not an event.
    std::string reply(double seconds = 10) {
        for (;;) {
            std::string next = line(seconds);
            if (next.rfind("EVENT ", 0) != 0) {
                return next;
            }
        }
    }
    bool closedByDaemon() {
        while (!closed_ && !line(5).empty()) {
        }
        return closed_;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

std::string statusOf(const RunningDaemon& daemon) {
    return machineStatus(daemon.dir().file("machine"));
}

/// Waits until every fan reads automatic and Ftst 0; how long it took, or a
/// negative number when `seconds` passed first.
double untilAllAutomatic(const RunningDaemon& daemon, double seconds) {
    const auto start = Clock::now();
    while (secondsSince(start) < seconds) {
        const std::string status = statusOf(daemon);
        if (status.find("mode=1") == std::string::npos &&
            status.find("ftst=0") != std::string::npos) {
            return secondsSince(start);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

/// HELD's reply once it says nothing is held, or its last reply when
/// `seconds` passed first.
std::string untilNothingHeld(const RunningDaemon& daemon, double seconds) {
    const auto start = Clock::now();
    std::string held = daemon.request("HELD");
    while (held != "OK held=0\n" && secondsSince(start) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held = daemon.request("HELD");
    }
    return held;
}

const std::string kSet60 = "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual";

TEST(Sessions, RequestsAreAnsweredInOrderAndWhatCameWithSessionIsKept) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Session session(daemon, /*open=*/false);
    // One write: the bytes after SESSION's line feed are its next requests.
    session.send("SESSION\nPING\nSET 60\nHELD\nSET fifty\n\nSTATUS");
    EXPECT_EQ(session.line(), "OK session v1");
    EXPECT_EQ(session.line(), "OK tarnwick-fan-daemon v2");
    // STATUS behind the session's own SET waits for it.
    EXPECT_EQ(session.line(), kSet60);
    EXPECT_EQ(session.line(),
              "OK held=2 | fan0: setting=60% reasserted=0 owner=session | fan1: setting=60% "
              "reasserted=0 owner=session");
    EXPECT_EQ(session.line(), "ERROR invalid_percent");
    EXPECT_EQ(session.line(), "ERROR empty_request");
    EXPECT_EQ(session.line().rfind("OK fans=2 device=Mac14,6 | fan0: rpm=3360 ", 0), 0u);
    // Still open: no half-close is needed, and more may come.
    session.send("PING");
    EXPECT_EQ(session.line(), "OK tarnwick-fan-daemon v2");
    // A line over 1024 bytes ends the session, and its fans go back.
    session.send(std::string(1025, 'x'));
    EXPECT_EQ(session.line(), "ERROR request_too_long");
    EXPECT_TRUE(session.closedByDaemon());
    EXPECT_GE(untilAllAutomatic(daemon, 3), 0);
    // One-shot connections keep their framing; WATCH needs a session.
    EXPECT_EQ(daemon.request("WATCH 5"), "ERROR session_required\n");
    // The fans read automatic a moment before the hand-back's job has
    // ended and let go of them.
    EXPECT_EQ(untilNothingHeld(daemon, 3), "OK held=0\n");
}

// CR LF ends a line as a line feed does, however the bytes are split: the
// session opens and answers the same at every split point.
TEST(Sessions, CrLfLinesAreFramedTheSameWhereverTheWritesSplitThem) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const std::string bytes = "SESSION\r\nPING\r\nWATCH 0\r\n";
    for (size_t split = 0; split <= bytes.size(); ++split) {
        SCOPED_TRACE("split at " + std::to_string(split));
        Session session(daemon, /*open=*/false);
        if (split > 0) {
            session.sendRaw(bytes.substr(0, split));
        }
        if (split < bytes.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            session.sendRaw(bytes.substr(split));
        }
        EXPECT_EQ(session.line(), "OK session v1");
        EXPECT_EQ(session.line(), "OK tarnwick-fan-daemon v2");
        EXPECT_EQ(session.line(), "OK watch=0");
    }
}

// 60 KiB of STATUS on one session: each of its lines waits its turn, and a
// PING on another connection is answered long before the flood is.
TEST(Sessions, OneSessionsFloodDoesNotHoldUpAnotherClient) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Session flood(daemon);
    std::string lines;
    while (lines.size() + 7 <= 60 * 1024) {
        lines += "STATUS\n";
    }
    const size_t requests = lines.size() / 7;
    std::atomic<size_t> answered{0};
    std::thread reader([&] {
        while (answered < requests && !flood.line(20).empty()) {
            ++answered;
        }
    });
    flood.sendRaw(lines);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    const size_t byThen = answered;
    reader.join();
    EXPECT_EQ(answered, requests);
    EXPECT_LT(byThen, requests / 2) << "of " << requests;
}

TEST(Sessions, TheFansOfASessionGoBackWhenItCloses) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    {
        Session session(daemon);
        session.send("SET 60");
        ASSERT_EQ(session.reply(), kSet60);
    }
    const double took = untilAllAutomatic(daemon, 5);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1.0);
    EXPECT_EQ(daemon.request("HELD"), "OK held=0\n");
}

// The app dies (SIGKILL) with its fans set: the kernel closes its end.
TEST(Sessions, TheFansOfAnAppThatDiesGoBack) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t app = fork();
    if (app == 0) {
        ::close(ready[0]);
        Session session(daemon);
        session.send("SETFAN 0 50");
        if (session.reply() == "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0") {
            (void)!write(ready[1], "y", 1);
        }
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char set = 0;
    ASSERT_EQ(read(ready[0], &set, 1), 1);
    ::close(ready[0]);
    EXPECT_NE(statusOf(daemon).find("mode=1"), std::string::npos);
    kill(app, SIGKILL);
    waitpid(app, nullptr, 0);
    const double took = untilAllAutomatic(daemon, 5);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1.0);
}

TEST(Sessions, AFanAnotherCommandTookOverStaysAndSoDoesItsUnlock) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    {
        Session session(daemon);
        session.send("SET 60");
        ASSERT_EQ(session.reply(), kSet60);
        // Someone else sets fan 1: it is no longer the session's.
        ASSERT_EQ(daemon.request("SETFAN 1 70"),
                  "OK fan_power=70% fans=1 targets=4060rpm mode=manual fan=1\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::string status = statusOf(daemon);
    EXPECT_NE(status.find("fan0: rpm=3360 min=1200 max=4800 mode=0"), std::string::npos) << status;
    EXPECT_NE(status.find("fan1: rpm=4060 min=1400 max=5200 mode=1 target=4060"), std::string::npos)
        << status;
    EXPECT_NE(status.find("ftst=1"), std::string::npos) << status;
    EXPECT_EQ(daemon.request("HELD"), "OK held=1 | fan1: setting=70% reasserted=0 owner=request\n");
}

// The session's own command under way stops at its next step, and what it
// engaged goes back with the rest; its waiting commands are dropped.
TEST(Sessions, ASessionThatClosesMidCommandLeavesNoFanManual) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    {
        Session session(daemon);
        session.send("SET 60\nSETFAN 1 40");
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    }
    const double took = untilAllAutomatic(daemon, 5);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 1.5);
    EXPECT_EQ(daemon.request("HELD"), "OK held=0\n");
}

TEST(Sessions, WatchSendsTheStatusOnTimeAndWhenAFanChanges) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Session session(daemon);
    for (const char* bad : {"WATCH", "WATCH 61", "WATCH -1", "WATCH 1.5", "WATCH x"}) {
        SCOPED_TRACE(bad);
        session.send(bad);
        EXPECT_EQ(session.line(), "ERROR invalid_watch");
    }
    session.send("WATCH 2");
    EXPECT_EQ(session.line(), "OK watch=2");
    const auto watched = Clock::now();
    const std::string first = session.line(1);
    EXPECT_EQ(first.rfind("EVENT {\"device\":\"Mac14,6\",\"fans\":[{\"index\":0,\"rpm\":1800,", 0),
              0u)
        << first;
    EXPECT_LT(secondsSince(watched), 0.5);
    // Every two seconds.
    EXPECT_EQ(session.line(3).rfind("EVENT {", 0), 0u);
    const double period = secondsSince(watched);
    EXPECT_GT(period, 1.5);
    EXPECT_LT(period, 2.8);
    // A fan command from elsewhere changes a fan: told within half a second
    // of its reply.
    ASSERT_EQ(daemon.request("SETRPM 0 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=0\n");
    const auto changed = Clock::now();
    // The events of the command's own half minute came first.
    bool told = false;
    for (std::string event; !told && !(event = session.line(0.5)).empty();) {
        told = event.find("{\"index\":0,\"rpm\":3000,\"min\":1200,\"max\":4800,\"mode\":1,") !=
               std::string::npos;
    }
    EXPECT_TRUE(told);
    EXPECT_LT(secondsSince(changed), 0.5);
    // WATCH 0 stops them; events come only between whole replies.
    session.send("WATCH 0");
    EXPECT_EQ(session.reply(), "OK watch=0");
    EXPECT_EQ(session.line(2.5), "");
}

// A status that cannot be read is still an event, naming why.
TEST(Sessions, AWatchWithoutAnSmcSaysSo) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    TempDir files;
    options.env = {"TARNWICK_SMC_SIM=" + files.write("broken", "this is not a machine\n")};
    RunningDaemon daemon(options);
    Session session(daemon);
    session.send("WATCH 1");
    EXPECT_EQ(session.line(), "OK watch=1");
    EXPECT_EQ(session.line(1), "EVENT {\"error\":\"smc_unavailable\"}");
    EXPECT_EQ(session.line(2), "EVENT {\"error\":\"smc_unavailable\"}");
}

TEST(Sessions, ANinthSessionIsRefused) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    std::vector<std::unique_ptr<Session>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<Session>(daemon));
    }
    Session ninth(daemon, /*open=*/false);
    ninth.send("SESSION");
    EXPECT_EQ(ninth.line(), "ERROR busy");
    EXPECT_TRUE(ninth.closedByDaemon());
    // One-shot requests are not sessions: still served.
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    open.front()->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Session again(daemon);
}

// An app that sends and never reads: once 64 KiB wait for it beyond what the
// socket holds, the session goes, with its fans.
TEST(Sessions, ASessionThatDoesNotReadIsClosed) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    Session session(daemon);
    session.send("SETFAN 0 50");
    ASSERT_EQ(session.reply(), "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0");
    std::string many;
    for (int i = 0; i < 2000; ++i) {
        many += "DIAG\n";
    }
    session.sendRaw(many);
    EXPECT_GE(untilAllAutomatic(daemon, 10), 0);
    EXPECT_TRUE(session.closedByDaemon());
}

}  // namespace
}  // namespace fanhelper::testing
