// The command line started by a careless parent: standard descriptors closed,
// standard output full, stop signals blocked. The built binary must neither
// write its result into a file it opened nor claim success it could not
// report, nor turn deaf to Ctrl-C.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

constexpr int kOutputFailed = 74;

/// How the parent leaves the child's standard descriptors and signal mask.
struct Parent {
    std::set<int> closed;           // of 0, 1 and 2
    std::string stdoutPath;         // opened on 1 when not closed and not empty
    std::vector<int> blocked;       // signals blocked across exec
    std::optional<int> signalSent;  // sent this long after the start ...
    double signalAfterSeconds = 0;  // ... in seconds
};

struct Ended {
    int status = 0;   // the wait status
    std::string err;  // standard error, when not closed
};

Ended runUnderParent(const std::vector<std::string>& arguments, const std::string& machine,
                     const Parent& parent) {
    TempDir streams;
    const std::string errPath = streams.file("stderr");
    const pid_t child = fork();
    if (child == 0) {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : parent.blocked) {
            sigaddset(&set, signal);
        }
        sigprocmask(SIG_SETMASK, &set, nullptr);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        close(err);
        if (!parent.stdoutPath.empty()) {
            const int out = open(parent.stdoutPath.c_str(), O_WRONLY);
            dup2(out, STDOUT_FILENO);
            close(out);
        }
        for (int fd : parent.closed) {
            close(fd);
        }
        const std::string binary = helperBinary();
        std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        const std::string sim = "TARNWICK_SMC_SIM=" + machine;
        char* env[] = {const_cast<char*>(sim.c_str()), nullptr};
        execve(argv[0], argv.data(), env);
        _exit(127);
    }
    if (parent.signalSent) {
        std::this_thread::sleep_for(std::chrono::duration<double>(parent.signalAfterSeconds));
        kill(child, *parent.signalSent);
    }
    Ended ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &ended.status, WNOHANG) != child) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &ended.status, 0);
            ADD_FAILURE() << "the command did not end";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ended.err = streams.read("stderr");
    return ended;
}

int exitStatusOf(const Ended& ended) {
    return WIFEXITED(ended.status) ? WEXITSTATUS(ended.status) : -1;
}

// With 0 and 1 closed, the machine file took descriptor 1 and the result
// line went into it. Now /dev/null stands in, and a result that no one can
// read is exit 74.
TEST(StandardStreams, AResultThatCannotBeWrittenIsExit74AndGoesIntoNoFile) {
    FANHELPER_REQUIRE_ROOT();  // set
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::set<int> closed;
        std::string stdoutPath;
        std::string err;
    };
    const Case cases[] = {
        {"set 50 <&- >&-", {"set", "50"}, {0, 1}, "", "ERROR output_write_failed\n"},
        {"status <&- >&- 2>&-", {"status"}, {0, 1, 2}, "", ""},
        {"status >/dev/full", {"status"}, {}, "/dev/full", "ERROR output_write_failed\n"},
        {"an error line on a full standard output",
         {"set", "fifty"},
         {},
         "/dev/full",
         "ERROR invalid_percent\nERROR output_write_failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MachineCopy machine = MachineCopy::ofExample("intel-2fan");
        const Ended ended = runUnderParent(c.arguments, machine.path(),
                                           Parent{c.closed, c.stdoutPath, {}, std::nullopt, 0});
        EXPECT_EQ(exitStatusOf(ended), kOutputFailed);
        EXPECT_EQ(ended.err, c.err);
        EXPECT_EQ(machine.contents().find("OK "), std::string::npos) << machine.contents();
        // The machine file is whole, and the set did what it was asked.
        const ProcessResult status = machine.run({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.err;
        if (c.arguments.front() == "set" && c.arguments[1] == "50") {
            EXPECT_NE(status.out.find("fan0: rpm=4044 min=2160 max=5927 mode=1"), std::string::npos)
                << status.out;
        }
    }
}

// A stop signal the parent left blocked is unblocked at start, so a set
// still stops at its next step and hands the fans back.
TEST(StandardStreams, AStopSignalBlockedByTheParentStillStopsASet) {
    FANHELPER_REQUIRE_ROOT();  // set
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        // The default machine: fan 0's plain mode write alone takes 1.6 s.
        MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
        const Ended ended = runUnderParent({"set", "60"}, machine.path(),
                                           Parent{{}, "", {SIGINT, SIGTERM, SIGHUP}, signal, 0.5});
        ASSERT_TRUE(WIFSIGNALED(ended.status)) << "exit " << exitStatusOf(ended) << "\n"
                                               << ended.err;
        EXPECT_EQ(WTERMSIG(ended.status), signal);
        // Mode writes show 0.3 s late on this machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string status = machine.run({"status"}).out;
        EXPECT_NE(status.find("fan0: rpm="), std::string::npos) << status;
        EXPECT_EQ(status.find("mode=1"), std::string::npos) << status;
        EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
    }
}

}  // namespace
}  // namespace fanhelper::testing
