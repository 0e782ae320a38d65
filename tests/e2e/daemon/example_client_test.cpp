// The example C client's time limit: what it accepts as --timeout, and a
// default long enough for the slowest fan command the daemon answers.
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "tests/e2e/daemon/daemon_fixture.h"

namespace fanhelper::testing {
namespace {

// The slowest fan command a two-fan machine can make the daemon take, in
// seconds of the fan-control protocol's own waits: both fans take manual
// mode only at the last unlocked attempt (31.67 s each), the first target
// reads back at the last poll (3.12 s), the second never does (3.27 s), and
// the rollback of both fans with the release of Ftst takes 1.04 s.
constexpr double kSlowestTwoFanSet = 70.77;

// A socket that takes connections into its backlog and never answers them.
class SilentListener {
  public:
    explicit SilentListener(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(listen(fd_, 4), 0);
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

  private:
    int fd_;
};

// Runs the client under ptrace and returns the receive time limit it sets on
// its socket, in seconds, or -1 when it sets none. The client is killed once
// the limit is known, so nothing waits for it to run out.
long receiveTimeoutSetBy(const std::vector<std::string>& arguments) {
    const std::string path = clientBinary();
    std::vector<char*> argv;
    std::vector<std::string> all = {path};
    all.insert(all.end(), arguments.begin(), arguments.end());
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        (void)ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        (void)raise(SIGSTOP);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    (void)ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    long seconds = -1;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, child, nullptr, nullptr) != 0 ||
            waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof(info), &info) <= 0 ||
            info.op != PTRACE_SYSCALL_INFO_ENTRY || info.entry.nr != SYS_setsockopt ||
            info.entry.args[1] != SOL_SOCKET || info.entry.args[2] != SO_RCVTIMEO) {
            continue;
        }
        timeval timeout{};
        iovec local{&timeout, sizeof(timeout)};
        iovec remote{reinterpret_cast<void*>(info.entry.args[3]), sizeof(timeout)};
        if (process_vm_readv(child, &local, 1, &remote, 1, 0) == sizeof(timeout)) {
            seconds = timeout.tv_sec;
        }
        break;
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return seconds;
}

TEST(ExampleClient, DefaultTimeoutOutlastsTheSlowestFanCommand) {
    TempDir dir;
    SilentListener listener(dir.file("s"));
    const long seconds = receiveTimeoutSetBy({"--socket", dir.file("s"), "SET", "60"});
    ASSERT_NE(seconds, -1) << "the client set no receive time limit";
    EXPECT_GT(static_cast<double>(seconds), kSlowestTwoFanSet);
    // An explicit limit is the one used.
    EXPECT_EQ(receiveTimeoutSetBy({"--timeout", "7", "--socket", dir.file("s"), "PING"}), 7);
}

TEST(ExampleClient, GivesUpWithNoReplyAfterItsTimeout) {
    TempDir dir;
    SilentListener listener(dir.file("s"));
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        runProcess(clientBinary(), {"--timeout", "1", "--socket", dir.file("s"), "PING"});
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "fanhelper-client: no reply from " + dir.file("s") + "\n");
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 5);
}

TEST(ExampleClient, TimeoutThatIsNotAWholeNumberOfSecondsIsAUsageError) {
    // The socket does not exist: a client that went on would exit 2.
    TempDir dir;
    const char* const refused[] = {
        "abc",                   // not a number (once read as 0: no limit at all)
        "",                      // empty
        "5s",                    // trailing characters
        "1.5",                   // not whole
        "0",                     // the socket layer's "for ever"
        "-3",                    // negative (setsockopt refuses it, leaving no limit)
        " 5",                    // leading blank
        "+5",                    // sign
        "99999999999999999999",  // out of range
    };
    for (const char* timeout : refused) {
        SCOPED_TRACE(timeout);
        const ProcessResult result =
            runProcess(clientBinary(), {"--timeout", timeout, "--socket", dir.file("s"), "PING"});
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("fanhelper-client: --timeout needs a whole number of "
                                          "seconds, not \"") +
                                  timeout + "\"\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
