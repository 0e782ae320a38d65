/*
 * Fills one root with running processes and new files, lets it go out of scope, then checks from
 * the host that the processes are gone and the files never reached the machine. Process ids are
 * collected through the host's /proc while the root lives, since its end leaves nothing to list.
 */
#include "tests/e2e/install/test_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace fanhelper::testing {
namespace {

// Host process ids of every descendant of `pid`, from the host's /proc.
void collectDescendants(pid_t pid, std::vector<pid_t>& found) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                           "/children");
    for (pid_t child; children >> child;) {
        found.push_back(child);
        collectDescendants(child, found);
    }
}

pid_t hostPidOfRootInit(const TestRoot& root) {
    // hostPath() is "/proc/<init>/root<path>".
    std::string path = root.hostPath("");
    // The id starts after the 6 characters of "/proc/": in "/proc/4321/root" the next slash is at
    // 10, so 4 characters give 4321.
    return std::stoi(path.substr(6, path.find('/', 6) - 6));
}

TEST(TestRoot, NothingLeaksOntoTheMachineAndEveryProcessEndsWithTheRoot) {
    if (auto reason = TestRoot::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    bool hostHadLaunchctl = access("/usr/bin/launchctl", F_OK) == 0;
    bool hostHadPmset = access("/usr/bin/pmset", F_OK) == 0;
    std::vector<pid_t> inside;
    pid_t init = 0;
    {
        TestRoot root;
        init = hostPidOfRootInit(root);
        EXPECT_TRUE(root.exists("/usr/bin/launchctl"));
        EXPECT_TRUE(root.exists("/bin/launchctl"));
        EXPECT_TRUE(root.exists("/usr/bin/pmset"));
        // One process as a direct child, one orphaned into the namespace.
        root.start({"/bin/sh", "-c", "/usr/bin/sleep 600 & exec /usr/bin/sleep 600"});
        ProcessResult made = root.run(
            {"/bin/sh", "-c",
             "mkdir -p /Library/x /etc/newsyslog.d && : >/etc/newsyslog.d/x.conf && echo made"});
        EXPECT_EQ(made.out, "made\n");
        // The shell may not have forked yet, so this polls for about a second, clearing the list
        // because collectDescendants only appends.
        for (int attempt = 0; attempt < 100 && inside.size() < 2; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            inside.clear();
            collectDescendants(init, inside);
        }
        ASSERT_EQ(inside.size(), 2u);
    }
    // Signal 0 only probes for existence and also succeeds on a zombie, so the destructor must
    // have reaped init before returning.
    EXPECT_EQ(kill(init, 0), -1);
    for (pid_t pid : inside) {
        EXPECT_EQ(kill(pid, 0), -1) << "process " << pid << " outlived the root";
    }
    EXPECT_EQ(access("/Library/x", F_OK), -1);
    EXPECT_EQ(access("/etc/newsyslog.d/x.conf", F_OK), -1);
    // Compared with the earlier state because the host may have its own launchctl.
    EXPECT_EQ(access("/usr/bin/launchctl", F_OK) == 0, hostHadLaunchctl);
    EXPECT_EQ(access("/usr/bin/pmset", F_OK) == 0, hostHadPmset);
}

}  // namespace
}  // namespace fanhelper::testing
