/*
 * Runs real scripts and system programs through runChild and compares the outcome: whether the
 * program started, its status and its merged output. Some tests first change the test process
 * itself, such as its signal handling, open descriptors or standard input, because a child can
 * inherit these, and put it back before checking the outcome. The last test hands a stopper to
 * runChild and calls stop() from a second thread, since runChild blocks its caller until the child
 * has ended.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>

#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process_probe.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

// The file needs its execute bit, because runChild starts it directly and the kernel picks the
// shell from the first line.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
    std::string path = dir.write(name, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(RunChild, BothStreamsArriveInterleavedInOneCapture) {
    TempDir dir;
    // The lines alternate between the two streams, so capturing them separately and joining them
    // afterwards would give a different order.
    std::string path = script(dir, "both", "echo one\necho two >&2\necho three\necho four >&2\n");
    ChildOutcome outcome = runChild(path, {});
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(outcome.startError, "");
}

TEST(RunChild, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    TempDir dir;
    std::string path = script(dir, "args", "printf '[%s]\\n' \"$@\"\n");
    // printf repeats its format for each argument, so four lines prove four arguments, the empty
    // one included. A shell in between would expand $HOME and run "exit 9", changing both output
    // and status.
    ChildOutcome outcome = runChild(path, {"-a", "two words", "$HOME;exit 9", ""});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "[-a]\n[two words]\n[$HOME;exit 9]\n[]\n");
}

TEST(RunChild, ReportsExitStatusAndSignalDeath) {
    struct Case {
        const char* body;
        int status;
    } cases[] = {
        {"exit 0\n", 0},
        {"echo failing >&2; exit 1\n", 1},  // output does not change the status
        {"exit 255\n", 255},
        {"kill -TERM $$\n", 128 + SIGTERM},  // killed: 128 + signal
        {"kill -KILL $$\n", 128 + SIGKILL},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // The same script name is rewritten for each case. A signal death is told by the sum:
        // SIGTERM is 15, giving 143, and SIGKILL is 9, giving 137.
        ChildOutcome outcome = runChild(script(dir, "status", c.body), {});
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.status, c.status);
    }
}

TEST(RunChild, OutputLargerThanAPipeBufferIsReadBeforeWaiting) {
    // A Linux pipe holds 65536 bytes by default. A parent that waited before reading would hang:
    // the child blocks in write and never reaches its exit.
    ChildOutcome outcome = runChild("/bin/sh", {"-c", "head -c 300000 /dev/zero; exit 4"});
    EXPECT_EQ(outcome.status, 4);
    EXPECT_EQ(outcome.output.size(), 300000u);
}

TEST(RunChild, ProgramThatCannotStartGivesAStartError) {
    TempDir dir;
    std::string notExecutable = dir.write("plain", "#!/bin/sh\nexit 0\n");
    // Without any execute bit even root is refused, so this case holds whoever runs the test.
    chmod(notExecutable.c_str(), 0644);
    struct Case {
        std::string path;
        std::string startError;
    } cases[] = {
        {dir.file("missing"), dir.file("missing") + ": No such file or directory"},
        {notExecutable, notExecutable + ": Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ChildOutcome outcome = runChild(c.path, {"x"});
        EXPECT_FALSE(outcome.started);
        // -1 lies outside the 0 to 255 of real exit statuses, so it cannot be mistaken for a
        // program's own result.
        EXPECT_EQ(outcome.status, -1);
        EXPECT_EQ(outcome.output, "");
        EXPECT_EQ(outcome.startError, c.startError);
    }
}

// The daemon ignores SIGPIPE, and an ignored signal stays ignored across exec.
TEST(RunChild, ChildStartsWithDefaultSignalsAndNothingBlocked) {
    const auto report = testing::signalMaskReport();
    if (!report) {
        GTEST_SKIP() << "no program here reports the signal masks it started with";
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousPipe {};
    struct sigaction previousHup {};
    sigaction(SIGPIPE, &ignore, &previousPipe);
    sigaction(SIGHUP, &ignore, &previousHup);
    sigset_t blocked;
    sigemptyset(&blocked);
    // A blocked signal mask also survives exec, so this tests the mask separately from the ignored
    // signals.
    sigaddset(&blocked, SIGUSR1);
    sigset_t previousMask;
    sigprocmask(SIG_BLOCK, &blocked, &previousMask);

    ChildOutcome outcome =
        runChild(report->front(), std::vector<std::string>(report->begin() + 1, report->end()));

    // Restored before the first ASSERT on the outcome, which could return and leave later tests
    // with altered signals.
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);

    ASSERT_EQ(outcome.status, 0);
    unsigned long long blockedMask = 0;
    unsigned long long ignoredMask = 0;
    ASSERT_EQ(std::sscanf(outcome.output.c_str(), "SigBlk: %llx SigIgn: %llx", &blockedMask,
                          &ignoredMask),
              2)
        << outcome.output;
    // Signal n is bit n-1 of the mask. With SIGUSR1 as 10, as on x86 and ARM, a leaked block would
    // read 200 in hexadecimal; SIGHUP (1) and SIGPIPE (13) left ignored would read 1001.
    EXPECT_EQ(blockedMask, 0u) << outcome.output;
    // glibc's posix_spawn leaves its two internal real-time signals (32, 33)
    // ignored in every child; the standard signals 1 to 31 must be default.
    EXPECT_EQ(ignoredMask & 0x7fffffffULL, 0u) << outcome.output;
}

// A descriptor somebody opened without close-on-exec must not reach the
// child either; only 0, 1 and 2 do (ls adds the one it lists with).
TEST(RunChild, ChildInheritsOnlyTheStandardDescriptors) {
    const std::string ownDescriptors = testing::ownDescriptorDirectory();
    if (access(ownDescriptors.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "needs " << ownDescriptors;
    }
    const int leaked = 57;
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    // dup2 clears close-on-exec on the copy, and 57 is far above the numbers a child opens by
    // itself. The original is closed next, so 57 is the one deliberate leak.
    ASSERT_EQ(dup2(fd, leaked), leaked);
    close(fd);

    ChildOutcome outcome = runChild("/bin/ls", {ownDescriptors});
    close(leaked);

    EXPECT_EQ(outcome.status, 0);
    std::istringstream lines(outcome.output);
    std::vector<int> descriptors;
    for (int n; lines >> n;) {
        descriptors.push_back(n);
    }
    // Extraction stops at the first word that is not a number, so an error message from ls gives
    // an empty list; without this check the loop below would pass on nothing.
    ASSERT_FALSE(descriptors.empty()) << outcome.output;
    for (int n : descriptors) {
        EXPECT_LE(n, 3) << outcome.output;
    }
}

TEST(RunChild, StandardInputIsInherited) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 12 bytes fit in the pipe's buffer, so this write does not block although nobody reads yet.
    ASSERT_EQ(write(fds[1], "from parent\n", 12), 12);
    // cat ends at end of file, which comes only when no write end is open; left open, it would
    // keep runChild waiting.
    close(fds[1]);
    int savedStdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);

    ChildOutcome outcome = runChild("/bin/cat", {});

    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, "from parent\n");
}

}  // namespace
// A stop from another thread kills the child at once, whether it comes while
// the child runs or before it starts; a child left alone runs to its end.
TEST(RunChild, AStopperKillsTheChildFromAnotherThread) {
    for (bool early : {false, true}) {
        SCOPED_TRACE(early ? "stopped before the start" : "stopped while it runs");
        // A new stopper for each round, so that a stop from one round cannot affect the next.
        ChildStopper stopper;
        if (early) {
            stopper.stop();
        }
        const auto start = std::chrono::steady_clock::now();
        // In the early round this is a second stop() on the same stopper, and the expected outcome
        // stays the same.
        std::thread stopping([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stopper.stop();
        });
        const ChildOutcome outcome = runChild("/bin/sh", {"-c", "sleep 30"}, &stopper);
        // The thread holds the stopper by reference, so it must finish before killed() is read and
        // before the stopper goes out of scope.
        stopping.join();
        EXPECT_TRUE(outcome.started);
        EXPECT_EQ(outcome.status, 128 + SIGKILL);
        // Far below the 30 seconds of the sleep, so the call cannot have waited for the child's
        // natural end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(stopper.killed());
    }
    // A stop after the child has ended kills nothing.
    ChildStopper late;
    EXPECT_EQ(runChild("/bin/sh", {"-c", "exit 3"}, &late).status, 3);
    late.stop();
    // killed() tells whether a child was really killed, not whether stop() was called.
    EXPECT_FALSE(late.killed());
}

}  // namespace fanhelper
