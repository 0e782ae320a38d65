// The daemon watches the measured speeds of the fans it holds: over a real
// socket, on a machine whose fan 1 ignores its target (its speed stays at
// 2000 rpm) and whose fan 0 spins up at 800 rpm a second.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The next line of `fd` that begins with `prefix` (others are skipped), or
// "" when none comes within `seconds`.
std::string nextLineStarting(int fd, std::string& pending, const std::string& prefix,
                             double seconds) {
    const auto start = Clock::now();
    for (;;) {
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        const double left = seconds - secondsSince(start);
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left * 1000) + 1) <= 0) {
            return "";
        }
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return "";
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
}

TEST(FansNotFollowing, AHeldFanWhoseSpeedIgnoresItsTargetIsToldAfterTwentySeconds) {
    FANHELPER_REQUIRE_ROOT();
    TempDir machineDir;
    const std::string machine = machineDir.write("machine", exampleMachine("fans-not-following"));
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    options.env = {"TARNWICK_SMC_SIM=" + machine};
    RunningDaemon daemon(options);

    const int fd = connectTo(daemon.socketPath());
    ASSERT_GE(fd, 0);
    const std::string requests = "SESSION\nWATCH 60\nSETFAN 0 80\nSETFAN 1 50\n";
    ASSERT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    std::string pending;
    EXPECT_EQ(nextLineStarting(fd, pending, "OK fan_power=80%", 60),
              "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0");
    EXPECT_EQ(nextLineStarting(fd, pending, "OK fan_power=50%", 60),
              "OK fan_power=50% fans=1 targets=3744rpm mode=manual fan=1");
    const auto written = Clock::now();

    // Fan 0 is near its target within seconds; fan 1 never is, and is told
    // of no sooner than 20 s after its target was written.
    EXPECT_EQ(nextLineStarting(fd, pending, "EVENT {\"fan\":", 40),
              "EVENT {\"fan\":1,\"following\":false,\"target\":3744,\"rpm\":2000}");
    EXPECT_GE(secondsSince(written), 19.5);
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=80% reasserted=0 owner=session | fan1: setting=50% "
              "reasserted=0 owner=session "
              "following=no\n");
    EXPECT_TRUE(
        daemon.process().waitForStderr("fan 1: not following target=3744rpm speed=2000rpm\n"))
        << daemon.process().stderrText();

    // The system lets the fan go: its speed follows, and the mark goes.
    ASSERT_TRUE(replaceKeyFields(machine, "F1Ac", "type=fpe2 size=2 attr=0x80 follows=F1Tg"));
    EXPECT_EQ(nextLineStarting(fd, pending, "EVENT {\"fan\":", 15),
              "EVENT {\"fan\":1,\"following\":true,\"target\":3744,\"rpm\":3744}");
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=80% reasserted=0 owner=session | fan1: setting=50% "
              "reasserted=0 owner=session\n");
    EXPECT_TRUE(
        daemon.process().waitForStderr("fan 1: following again target=3744rpm speed=3744rpm\n"));
    EXPECT_EQ(daemon.process().stderrText().find("fan 0: not following"), std::string::npos);
    // The history tells both turns, each once.
    const std::string events = daemon.request("EVENTS 600");
    const size_t lost = events.find("Z not-following fan=1 target=3744 rpm=2000 | ");
    EXPECT_NE(lost, std::string::npos) << events;
    EXPECT_NE(events.find("Z following fan=1\n", lost), std::string::npos) << events;
    EXPECT_EQ(events.find("following fan=0"), std::string::npos) << events;
    ::close(fd);
}

}  // namespace
}  // namespace fanhelper::testing
