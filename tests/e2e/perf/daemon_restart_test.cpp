// Performance mode through the real daemon: its state lives in a file, so a
// daemon started again (as launchd does after an exit) can still restore.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "protocol/daemon_client.h"
#include "tests/support/process_nice.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::BackgroundProcess;
using testing::helperBinary;
using testing::niceOf;
using testing::ProcessOptions;
using testing::TempDir;

std::unique_ptr<BackgroundProcess> startDaemon(const TempDir& dir) {
    ProcessOptions options;
    options.env = {"TARNWICK_PERF_STATE=" + dir.file("perf")};
    auto daemon = std::make_unique<BackgroundProcess>(
        helperBinary(),
        std::vector<std::string>{"--daemon", "--socket", dir.file("s"), "--allowed-uid", "0"},
        options);
    EXPECT_TRUE(daemon->waitForStderr(" ready ")) << daemon->stderrText();
    return daemon;
}

FanDaemonClientResult request(const TempDir& dir, const std::string& text) {
    return FanDaemonClient::sendTo(dir.file("s"), text, 10);
}

TEST(DaemonPerformanceMode, StateSurvivesARestartAndPerfOffStillRestores) {
    FANHELPER_REQUIRE_ROOT();  // the daemon restores priorities
    TempDir dir;
    BackgroundProcess sleeper("/bin/sleep", {"600"});
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper.pid()), 0), 0);
    const std::string pid = std::to_string(sleeper.pid());

    auto daemon = startDaemon(dir);
    EXPECT_EQ(request(dir, "PERF ON " + pid),
              (FanDaemonClientResult{FanDaemonClientResult::Kind::success,
                                     "OK perf_on lowered=1 pids=" + pid}));
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    EXPECT_EQ(dir.read("perf"), pid + " 0 12\n");

    // A daemon that dies (SIGTERM restores, see the daemon's stop tests)
    // leaves the state file, and the start of the next restores nothing.
    daemon->stop(SIGKILL);
    daemon = startDaemon(dir);
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    EXPECT_EQ(dir.read("perf"), pid + " 0 12\n");

    EXPECT_EQ(request(dir, "PERF OFF"), (FanDaemonClientResult{FanDaemonClientResult::Kind::success,
                                                               "OK perf_off restored=1"}));
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
    EXPECT_EQ(access(dir.file("perf").c_str(), F_OK), -1);
}

TEST(DaemonPerformanceMode, RepeatedPerfOnDoesNotStackAcrossRequests) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    BackgroundProcess sleeper("/bin/sleep", {"600"});
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper.pid()), 2), 0);
    const std::string pid = std::to_string(sleeper.pid());

    auto daemon = startDaemon(dir);
    request(dir, "PERF ON " + pid);
    EXPECT_EQ(request(dir, "PERF ON " + pid + "," + pid).reply, "OK perf_on lowered=1 pids=" + pid);
    EXPECT_EQ(niceOf(sleeper.pid()), 14);
    EXPECT_EQ(dir.read("perf"), pid + " 2 14\n");
    EXPECT_EQ(request(dir, "PERF OFF").reply, "OK perf_off restored=1");
    EXPECT_EQ(niceOf(sleeper.pid()), 2);
}

// A daemon killed while writing its state left a temporary; the next one
// removes every temporary of the state file's name, whoever's pid it carries
// (this test's own, alive, included) and the names earlier versions used.
TEST(DaemonPerformanceMode, StartRemovesTheStateFilesTemporaries) {
    TempDir dir;
    const std::vector<std::string> leftovers = {"perf.tmp." + std::to_string(getpid()),
                                                "perf.tmp.4000000", ".perf.Ab3dE9"};
    for (const std::string& name : leftovers) {
        dir.write(name, "1 2 3\n");
    }
    dir.write("perf.old", "kept");
    std::unique_ptr<BackgroundProcess> daemon = startDaemon(dir);
    for (const std::string& name : leftovers) {
        EXPECT_NE(access(dir.file(name).c_str(), F_OK), 0) << name;
    }
    EXPECT_EQ(dir.read("perf.old"), "kept");
}

// The held-fans record and the socket have temporaries of their own, named
// after their writer: a start removes those whose writer is gone, and leaves
// those of a writer still alive (another daemon on the same paths).
TEST(DaemonPerformanceMode, StartRemovesWhatDeadWritersLeftBesideTheRecordAndTheSocket) {
    TempDir dir;
    const std::string dead = "4000000";
    const std::string alive = std::to_string(getpid());
    dir.write("perf.fans.tmp." + dead, "pid 1 fans 0 ftst 0\n");
    dir.write("perf.fans.tmp." + alive, "pid 1 fans 0 ftst 0\n");
    // A bind directory holds at most the socket bound in it.
    for (const std::string& name :
         {".s.bind." + dead + ".0123abcd", ".s.bind." + alive + ".0123abcd",
          std::string(".s.bind.89abcdef")}) {
        ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0) << name;
        dir.write(name + "/s", "");
    }
    std::unique_ptr<BackgroundProcess> daemon = startDaemon(dir);
    for (const std::string& gone : {"perf.fans.tmp." + dead, ".s.bind." + dead + ".0123abcd",
                                    std::string(".s.bind.89abcdef")}) {
        EXPECT_NE(access(dir.file(gone).c_str(), F_OK), 0) << gone;
    }
    for (const std::string& kept : {"perf.fans.tmp." + alive, ".s.bind." + alive + ".0123abcd/s"}) {
        EXPECT_EQ(access(dir.file(kept).c_str(), F_OK), 0) << kept;
    }
}

}  // namespace
}  // namespace fanhelper
