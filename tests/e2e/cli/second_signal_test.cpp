// A second signal while an interrupted set hands the fans back: the user
// wants out now, and gets it, even when the SMC is slow to answer.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

TEST(InterruptedSet, ASecondSignalDuringTheRollbackEndsTheProcessAtOnce) {
    FANHELPER_REQUIRE_ROOT();
    // On this machine fan 0 takes its mode only with Ftst set: the run waits
    // out the plain write (1.6 s), sets Ftst and pauses 3 s. A first signal in
    // that pause is honoured when the pause ends, and the rollback's first
    // exchange then waits for the machine file's lock, which the test holds:
    // an SMC that does not answer.
    const MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + machine.path()};
    const auto start = std::chrono::steady_clock::now();
    BackgroundProcess process(helperBinary(), {"set", "60"}, options);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2600));

    const int lock = open((machine.path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    kill(process.pid(), SIGTERM);
    // Past the end of the pause: the rollback is waiting for the lock.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(6000));
    ASSERT_TRUE(process.running()) << "the rollback did not wait for the SMC";
    const auto second = std::chrono::steady_clock::now();
    kill(process.pid(), SIGINT);
    process.waitExit(3);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    const bool endedWhileLocked = !process.running();
    flock(lock, LOCK_UN);
    close(lock);
    process.waitExit(30);

    EXPECT_TRUE(endedWhileLocked) << "the second signal waited for the rollback";
    EXPECT_LT(took, 2.0);
    EXPECT_EQ(process.endingSignal(), SIGINT);
    // Ended before the rollback could report or release anything.
    EXPECT_EQ(process.stderrText(), "");
    EXPECT_EQ(process.stdoutText(), "");
    const ProcessResult status = machine.run({"status"});
    EXPECT_NE(status.out.find("ftst=1"), std::string::npos) << status.out;
}

}  // namespace
}  // namespace fanhelper::testing
