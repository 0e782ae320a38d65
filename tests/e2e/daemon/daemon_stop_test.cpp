// How the daemon ends: the signals it honours whatever its parent left in
// force.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"

namespace fanhelper::testing {
namespace {

/// The daemon started by a parent that blocked `blocked` before exec, as a
/// careless supervisor might. The test reaps it.
class DaemonUnderParent {
  public:
    explicit DaemonUnderParent(int blocked) : socketPath_(dir_.file("s")) {
        const std::string machine = dir_.write("machine", defaultMachineText());
        const std::string log = dir_.file("stderr");
        pid_ = fork();
        if (pid_ == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, blocked);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            const std::string sim = "TARNWICK_SMC_SIM=" + machine;
            const std::string perf = "TARNWICK_PERF_STATE=" + dir_.file("perf");
            const std::string binary = helperBinary();
            char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--daemon"),
                            const_cast<char*>("--socket"), const_cast<char*>(socketPath_.c_str()),
                            nullptr};
            char* env[] = {const_cast<char*>(sim.c_str()), const_cast<char*>(perf.c_str()),
                           nullptr};
            execve(argv[0], argv, env);
            _exit(127);
        }
    }
    ~DaemonUnderParent() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool ready() {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (dir_.read("stderr").find(" ready socket=") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    /// The wait status once the process ended within `seconds`, else nothing.
    std::optional<int> waitEnd(double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string socketPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(DaemonStop, ASigtermBlockedByTheParentStillStopsTheDaemon) {
    DaemonUnderParent daemon(SIGTERM);
    ASSERT_TRUE(daemon.ready()) << daemon.dir().read("stderr");
    kill(daemon.pid(), SIGTERM);
    EXPECT_TRUE(daemon.waitEnd(10).has_value()) << "only SIGKILL could stop it";
}

}  // namespace
}  // namespace fanhelper::testing
