// The daemon's start-up, framing and peer check, over a real socket.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/process_probe.h"
#include "tests/support/require_root.h"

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

// Connects without writing and waits until the daemon has accepted: the
// connection then waits for its request, at most 12 seconds. Closing the
// returned descriptor ends the wait with an empty request.
int holdTheServer(const RunningDaemon& daemon, pid_t pid) {
    const int fd = connectTo(daemon.socketPath());
    for (int i = 0; i < 200 && socketDescriptors(pid).size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(socketDescriptors(pid).size(), 2u) << "the connection was not accepted";
    return fd;
}

ProcessOptions asNormalUser() {
    ProcessOptions options;
    options.uid = kNormalUid;
    return options;
}

ProcessOptions perfStateIn(const TempDir& dir) {
    ProcessOptions options;
    options.env = {"TARNWICK_PERF_STATE=" + dir.file("perf"),
                   "TARNWICK_PROFILES=" + dir.file("profiles.json")};
    return options;
}

ProcessOptions withTimeout(double seconds) {
    ProcessOptions options;
    options.timeoutSeconds = seconds;
    return options;
}

RunningDaemon::Options daemonArguments(std::vector<std::string> arguments) {
    RunningDaemon::Options options;
    options.arguments = std::move(arguments);
    return options;
}

TEST(DaemonServer, WritesTheReadyLineAndOwnsTheSocketFile) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    const std::string path = dir.file("s");
    // A file left by an earlier run is replaced.
    dir.write("s", "stale");
    BackgroundProcess process(
        helperBinary(), {"--daemon", "--socket", path, "--allowed-uid", "501"}, perfStateIn(dir));
    ASSERT_TRUE(process.waitForStderr("\n"));
    EXPECT_EQ(process.stderrText(),
              "tarnwick-fanhelper v2 ready socket=" + path + " allowed_uid=501\n");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 501u);
    EXPECT_EQ(info.st_gid, 0u);
    // Root is always admitted.
    EXPECT_EQ(roundTrip(path, "PING\n"), "OK tarnwick-fan-daemon v2\n");
    // The listening socket must not leak into children such as pmset.
    const std::vector<int> sockets = socketDescriptors(process.pid());
    ASSERT_FALSE(sockets.empty());
    for (int fd : sockets) {
        SCOPED_TRACE(fd);
        EXPECT_TRUE(closeOnExec(process.pid(), fd));
    }
}

TEST(DaemonServer, WithoutAllowedUidOnlyRootIsAdmitted) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon(daemonArguments({}));
    EXPECT_EQ(daemon.process().stderrText(),
              "tarnwick-fanhelper v2 ready socket=" + daemon.socketPath() + " allowed_uid=0\n");
    // Reachable by anyone at the file level; the peer check must refuse.
    ASSERT_EQ(chmod(daemon.socketPath().c_str(), 0666), 0);
    const ProcessResult refused =
        runProcess(clientBinary(), {"--socket", daemon.socketPath(), "PING"}, asNormalUser());
    EXPECT_EQ(refused.exitStatus, 2) << refused.err;
    EXPECT_EQ(refused.out, "");
    // The daemon goes on serving others.
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
}

TEST(DaemonServer, AdmitsTheAllowedUserThroughTheSocketItOwns) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon(daemonArguments({"--allowed-uid", std::to_string(kNormalUid)}));
    // No chmod: the 0600 socket belongs to that user.
    const ProcessResult admitted =
        runProcess(clientBinary(), {"--socket", daemon.socketPath(), "PING"}, asNormalUser());
    EXPECT_EQ(admitted.exitStatus, 0) << admitted.err;
    EXPECT_EQ(admitted.out, "OK tarnwick-fan-daemon v2\n");
}

TEST(DaemonServer, StartupFailuresEndWithStatusOne) {
    TempDir dir;
    // 104 bytes do not fit; the stale file is removed before that is found.
    const std::string longPath = dir.path() + "/" + std::string(103 - dir.path().size(), 'x');
    ASSERT_EQ(longPath.size(), 104u);
    dir.write(longPath.substr(dir.path().size() + 1), "stale");
    const ProcessResult tooLong = runHelper({"--daemon", "--socket", longPath}, withTimeout(10));
    EXPECT_EQ(tooLong.exitStatus, 1);
    EXPECT_EQ(tooLong.err, "tarnwick-fanhelper daemon: socket path too long\n");
    EXPECT_EQ(tooLong.out, "");
    EXPECT_NE(access(longPath.c_str(), F_OK), 0);

    const ProcessResult missingDir =
        runHelper({"--daemon", "--socket", dir.file("missing/s")}, withTimeout(10));
    EXPECT_EQ(missingDir.exitStatus, 1);
    EXPECT_EQ(missingDir.err, "tarnwick-fanhelper daemon: bind failed errno=2\n");
}

// Descriptors run out at each step of the start in turn (the stop's pipe, the
// workers' pipes, the socket, the machine file): the daemon either ends with
// one line before it is ready, or is ready and then hears a stop.
TEST(DaemonServer, DescriptorsRunningOutAnywhereInTheStartEndItOrLeaveADaemonThatStops) {
    FANHELPER_REQUIRE_ROOT();
#ifdef FANHELPER_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
    for (int limit = 3; limit <= 24; ++limit) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        TempDir dir;
        ProcessOptions options = perfStateIn(dir);
        options.env.push_back("TARNWICK_SMC_SIM=" + dir.file("machine"));
        BackgroundProcess daemon(
            "/bin/sh",
            {"-c", "ulimit -n " + std::to_string(limit) + R"( && exec "$@")", "sh", helperBinary(),
             "--daemon", "--socket", dir.file("s"), "--allowed-uid", "0"},
            options);
        const auto start = std::chrono::steady_clock::now();
        bool ready = false;
        while (!ready && daemon.running() &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            ready = daemon.stderrText().find(" ready socket=") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready = daemon.stderrText().find(" ready socket=") != std::string::npos;
        if (!ready) {
            const int status = daemon.waitExit(10);
            EXPECT_TRUE(status == 1 || status == 71) << status;
            // One line says why it ended; before it, only the held-fans
            // record may have been told unreadable (it then stands for every
            // fan) or unsaved, and the simulated machine unopened as the start
            // tried to hand those fans back.
            const std::string err = daemon.stderrText();
            ASSERT_FALSE(err.empty());
            ASSERT_EQ(err.back(), '\n') << err;
            const size_t last = err.rfind('\n', err.size() - 2);
            if (last != std::string::npos) {
                std::istringstream before(err.substr(0, last + 1));
                for (std::string line; std::getline(before, line);) {
                    EXPECT_TRUE(line.rfind("tarnwick-fanhelper daemon: held fans record not ", 0) ==
                                    0 ||
                                line.rfind("tarnwick-fanhelper simulator: ", 0) == 0)
                        << err;
                }
            }
            continue;
        }
        // Ready means every worker can tell the loop its end: LOWPOWER is
        // answered (pmset is missing here), or refused at once for want of a
        // descriptor, never left waiting.
        const auto asked = std::chrono::steady_clock::now();
        const std::string reply = roundTrip(dir.file("s"), "LOWPOWER 1\n", true, 8);
        EXPECT_TRUE(!reply.empty() ||
                    std::chrono::steady_clock::now() - asked < std::chrono::seconds(4));
        kill(daemon.pid(), SIGTERM);
        const int status = daemon.waitExit(20);
        EXPECT_TRUE(status == 0 || status == 75) << status << " " << daemon.stderrText();
    }
}

TEST(DaemonServer, AnswersOnlyTheFirstLineOfARequest) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    // One write holding two lines: one reply, then the connection closes.
    EXPECT_EQ(roundTrip(daemon.socketPath(), "PING\nSTATUS\n", /*halfClose=*/false),
              "OK tarnwick-fan-daemon v2\n");
    // Only the first 1024 bytes of a longer request count.
    EXPECT_EQ(roundTrip(daemon.socketPath(), "PING " + std::string(1 << 20, 'x')),
              "OK tarnwick-fan-daemon v2\n");
    EXPECT_EQ(roundTrip(daemon.socketPath(), std::string(1020, ' ') + "PING" + "X"),
              "OK tarnwick-fan-daemon v2\n");
    // Invalid UTF-8 and NUL bytes are just unknown words.
    EXPECT_EQ(roundTrip(daemon.socketPath(), std::string("\xff\xfe\0PING\n", 7)),
              "ERROR unknown_command\n");
}

TEST(DaemonServer, AHalfCloseEndsTheRequestAtOnce) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const auto start = Clock::now();
    EXPECT_EQ(roundTrip(daemon.socketPath(), "PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_EQ(roundTrip(daemon.socketPath(), ""), "ERROR empty_request\n");
    EXPECT_LT(secondsSince(start), 5.0);
}

TEST(DaemonServer, AnIncompleteRequestIsAnsweredTwelveSecondsAfterTheAccept) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const auto start = Clock::now();
    // A client that drips its request, a byte now and then, without a line
    // feed and without closing: the twelve seconds run from the accept, not
    // from the last byte.
    const int fd = connectTo(daemon.socketPath());
    ASSERT_GE(fd, 0);
    for (const char* part : {"PI", "N", "G"}) {
        if (part[0] != 'P') {
            std::this_thread::sleep_for(std::chrono::seconds(5));
        }
        ASSERT_EQ(send(fd, part, std::strlen(part), MSG_NOSIGNAL),
                  static_cast<ssize_t>(std::strlen(part)));
    }
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string reply;
    char chunk[256];
    for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    EXPECT_EQ(reply, "OK tarnwick-fan-daemon v2\n");
    const double waited = secondsSince(start);
    EXPECT_GE(waited, 11.5);
    EXPECT_LT(waited, 14.0);
}

TEST(DaemonServer, ConnectionsAreCloseOnExecAndNoneWaitsForAnother) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const pid_t pid = daemon.process().pid();
    const int held = holdTheServer(daemon, pid);
    ASSERT_GE(held, 0);
    // Both the listener and the accepted connection, which stay open while a
    // request runs pmset.
    for (int fd : socketDescriptors(pid)) {
        SCOPED_TRACE(fd);
        EXPECT_TRUE(closeOnExec(pid, fd));
    }
    // A connection that sends nothing holds nobody up: more clients than the
    // listen backlog holds are answered meanwhile.
    const auto start = Clock::now();
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    }
    EXPECT_LT(secondsSince(start), 5.0);
    close(held);
}

TEST(DaemonServer, AFailingAcceptPausesInsteadOfSpinning) {
#ifdef FANHELPER_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
#endif
    TempDir dir;
    const std::string path = dir.file("s");
    BackgroundProcess process(helperBinary(), {"--daemon", "--socket", path}, perfStateIn(dir));
    ASSERT_TRUE(process.waitForStderr(" ready socket=")) << process.stderrText();
    // With no descriptor left above the listener (3) every accept fails
    // (EMFILE) while the connection below stays queued. The limit comes once
    // the daemon is set up, which needs a few descriptors more for a moment.
    // util-linux's prlimit: setting another process's limit is Linux's own.
    if (access("/usr/bin/prlimit", X_OK) != 0) {
        GTEST_SKIP() << "no /usr/bin/prlimit";
    }
    const ProcessResult limited =
        runProcess("/usr/bin/prlimit", {"--pid", std::to_string(process.pid()), "--nofile=4:4"});
    ASSERT_EQ(limited.exitStatus, 0) << limited.err;
    const int fd = connectTo(path);
    ASSERT_GE(fd, 0);
    const long before = cpuTicks(process.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A pause of 0.05 seconds costs next to nothing; retrying at once would
    // take the whole second.
    EXPECT_LT(cpuTicks(process.pid()) - before, sysconf(_SC_CLK_TCK) / 4);
    EXPECT_TRUE(process.running());
    // Only the listener: the connection was never accepted.
    EXPECT_EQ(socketDescriptors(process.pid()).size(), 1u);
    close(fd);
}

TEST(DaemonServer, ClientsThatLeaveBeforeTheReplyDoNotStopIt) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    for (int i = 0; i < 50; ++i) {
        const int fd = connectTo(daemon.socketPath());
        ASSERT_GE(fd, 0);
        // A reset instead of an orderly close, right after the request.
        linger reset{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        send(fd, "PING\n", 5, MSG_NOSIGNAL);
        close(fd);
        // And one that connects and goes without a word.
        close(connectTo(daemon.socketPath()));
    }
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_TRUE(daemon.process().running());
}

}  // namespace
}  // namespace fanhelper::testing
