// What the daemon waits for on a connection, and what it must not wait for.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(DaemonServerWaits, ALineFeedEndsTheRequestWithoutAHalfClose) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const auto start = std::chrono::steady_clock::now();
    // Without the half-close only the line feed can end the read before the
    // 12-second receive limit.
    EXPECT_EQ(roundTrip(daemon.socketPath(), "PING\n", /*halfClose=*/false),
              "OK tarnwick-fan-daemon v2\n");
    EXPECT_LT(secondsSince(start), 3.0);
}

// A process of another user that connects, says nothing and keeps the
// connection open until it is killed.
class SilentStranger {
  public:
    explicit SilentStranger(const std::string& socketPath) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            if (setgid(kNormalGid) != 0 || setuid(kNormalUid) != 0) {
                _exit(126);
            }
            const int fd = connectTo(socketPath);
            const char byte = fd >= 0 ? 'y' : 'n';
            (void)write(ready[1], &byte, 1);
            for (;;) {
                pause();
            }
        }
        close(ready[1]);
        char byte = 0;
        EXPECT_EQ(read(ready[0], &byte, 1), 1);
        EXPECT_EQ(byte, 'y') << "the stranger could not connect";
        close(ready[0]);
    }
    ~SilentStranger() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    SilentStranger(const SilentStranger&) = delete;
    SilentStranger& operator=(const SilentStranger&) = delete;

  private:
    pid_t pid_ = -1;
};

TEST(DaemonServerWaits, ASilentStrangerDoesNotDelayTheAllowedClientBehindIt) {
    FANHELPER_REQUIRE_ROOT();  // to connect as another user
    RunningDaemon daemon;      // admits root only
    ASSERT_EQ(chmod(daemon.socketPath().c_str(), 0666), 0);
    SilentStranger stranger(daemon.socketPath());
    // The stranger is first in the backlog. Refused on its peer check alone,
    // it must not hold the server for the 12 seconds its request could take.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_LT(secondsSince(start), 3.0);
}

}  // namespace
}  // namespace fanhelper::testing
