#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

constexpr const char* kSocket = "/var/run/lowpower-test.sock";
constexpr const char* kPmsetCalls = "/var/pmset-standin/calls.log";
constexpr const char* kPmsetReply = "/var/pmset-standin/reply";
constexpr const char* kWithoutLowPowerMode = "/var/pmset-standin/without-lowpowermode";
constexpr const char* kPmsetDelay = "/var/pmset-standin/delay";

class LowPower : public RootTest {
  protected:
    void SetUp() override {
        RootTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        root().start({TestRoot::kBinary, "--daemon", "--socket", kSocket, "--allowed-uid", "0"});
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (ask("PING", kSocket).kind == FanDaemonClientResult::Kind::success) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "the daemon in the test root never answered";
    }

    /// The daemon's reply exactly as sent, line feed and trailing blanks
    /// included (the client would trim them).
    std::string rawReply(const std::string& request, const char* socketPath = kSocket) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = root().hostPath(socketPath);
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        std::string reply;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::string line = request + "\n";
            EXPECT_EQ(::send(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
            shutdown(fd, SHUT_WR);
            char buffer[1024];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                reply.append(buffer, static_cast<size_t>(n));
            }
        }
        close(fd);
        return reply;
    }
};

TEST_F(LowPower, RunsTheRealPmsetPathAndTurnsItsOutcomeIntoTheReply) {
    struct Case {
        const char* name;
        bool withLowPowerMode;   // false: a Mac without it, as the stand-in plays one
        const char* pmsetReply;  // status line + output; nullptr: succeed silently
        const char* request;
        const char* reply;
        // "<count>:<arguments>" of each run, as the stand-in records them.
        std::vector<std::string> pmsetCalls;
    };
    const std::vector<std::string> switchOn = {"3:-a lowpowermode 1", "1:-g"};
    const std::vector<std::string> switchOff = {"3:-a lowpowermode 0", "1:-g"};
    const Case cases[] = {
        {"switch on", true, nullptr, "LOWPOWER 1", "OK lowpower=1\n", switchOn},
        // Output of a successful pmset is not shown.
        {"switch off", true, "0\nLow power mode off\n", "LOWPOWER 0", "OK lowpower=0\n", switchOff},
        // A Mac without low power mode exits 0 and changes nothing: pmset -g
        // shows it.
        {"no low power mode, switch on", false, nullptr, "LOWPOWER 1",
         "ERROR lowpower_failed unsupported\n", switchOn},
        {"no low power mode, switch off", false, nullptr, "LOWPOWER 0",
         "ERROR lowpower_failed unsupported\n", switchOff},
        // A failed switch is not read back.
        {"pmset fails with a message",
         true,
         "1\npmset: must be run as root\n",
         "LOWPOWER 1",
         "ERROR lowpower_failed pmset: must be run as root\n",
         {"3:-a lowpowermode 1"}},
        {"pmset fails silently: the blank stays",
         true,
         "2\n",
         "LOWPOWER 0",
         "ERROR lowpower_failed \n",
         {"3:-a lowpowermode 0"}},
        // The reply stays one line: pmset's own line breaks travel as " | ".
        {"pmset fails with several lines",
         true,
         "1\nfirst problem\nsecond problem\n",
         "LOWPOWER 1",
         "ERROR lowpower_failed first problem | second problem\n",
         {"3:-a lowpowermode 1"}},
    };
    std::vector<std::string> expectedCalls;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink(root().hostPath(kPmsetReply).c_str());
        unlink(root().hostPath(kWithoutLowPowerMode).c_str());
        if (c.pmsetReply != nullptr) {
            root().write(kPmsetReply, c.pmsetReply);
        }
        if (!c.withLowPowerMode) {
            root().write(kWithoutLowPowerMode, "");
        }
        EXPECT_EQ(rawReply(c.request), c.reply);
        expectedCalls.insert(expectedCalls.end(), c.pmsetCalls.begin(), c.pmsetCalls.end());
        EXPECT_EQ(lines(root().read(kPmsetCalls)), expectedCalls);
    }
}

// pmset runs off the daemon's loop: while a slow one runs, everything else
// is answered at once, and LOWPOWER requests take turns among themselves.
TEST_F(LowPower, ASlowPmsetHoldsUpOnlyTheLowPowerRequestsAfterIt) {
    using Clock = std::chrono::steady_clock;
    root().write(kPmsetDelay, "1.5");
    const auto start = Clock::now();
    auto seconds = [&start] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    std::string first, second;
    double firstAt = 0, secondAt = 0;
    std::thread on([&] {
        first = rawReply("LOWPOWER 1");
        firstAt = seconds();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::thread off([&] {
        second = rawReply("LOWPOWER 0");
        secondAt = seconds();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double pingAt = seconds();
    EXPECT_EQ(rawReply("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_LT(seconds() - pingAt, 0.5);
    on.join();
    off.join();
    EXPECT_EQ(first, "OK lowpower=1\n");
    EXPECT_EQ(second, "OK lowpower=0\n");
    EXPECT_GE(firstAt, 1.5);
    // The second switch ran only once the first had ended.
    EXPECT_GE(secondAt - firstAt, 1.5);
    EXPECT_EQ(
        lines(root().read(kPmsetCalls)),
        (std::vector<std::string>{"3:-a lowpowermode 1", "1:-g", "3:-a lowpowermode 0", "1:-g"}));
    unlink(root().hostPath(kPmsetDelay).c_str());
}

// A stop does not wait for a pmset that hangs: it is given 5 s, then killed,
// and its request is told it was interrupted.
TEST_F(LowPower, AStopKillsAPmsetStillRunningFiveSecondsLater) {
    using Clock = std::chrono::steady_clock;
    constexpr const char* kStopSocket = "/var/run/lowpower-stop.sock";
    const pid_t daemon = root().start(
        {TestRoot::kBinary, "--daemon", "--socket", kStopSocket, "--allowed-uid", "0"});
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (ask("PING", kStopSocket).kind == FanDaemonClientResult::Kind::success) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    root().write(kPmsetDelay, "30");
    std::string reply;
    std::thread on([&] { reply = rawReply("LOWPOWER 1", kStopSocket); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto stopped = Clock::now();
    EXPECT_EQ(root().run({"/bin/kill", "-TERM", std::to_string(daemon)}).exitStatus, 0);
    on.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
    EXPECT_EQ(reply, "ERROR interrupted\n");
    EXPECT_GE(seconds, 4.5);
    EXPECT_LT(seconds, 15);
    unlink(root().hostPath(kPmsetDelay).c_str());
}

// An ignored SIGCHLD survives exec; unless the daemon restores the default,
// waitpid fails and a pmset that succeeded is reported as a failure.
TEST_F(LowPower, APmsetThatSucceedsIsASuccessUnderAParentThatIgnoresSigchld) {
    constexpr const char* kOtherSocket = "/var/run/lowpower-sigchld.sock";
    root().start({"/usr/bin/env", "--ignore-signal=CHLD", TestRoot::kBinary, "--daemon", "--socket",
                  kOtherSocket, "--allowed-uid", "0"});
    std::string reply;
    for (int attempt = 0; attempt < 200 && reply.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        reply = rawReply("LOWPOWER 1", kOtherSocket);
    }
    EXPECT_EQ(reply, "OK lowpower=1\n");
}

}  // namespace
}  // namespace fanhelper::testing
