// PERF ON and PERF OFF through the real daemon, where the restore of an
// earlier request and the removal of the state file are what a companion app
// relies on.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "protocol/daemon_client.h"
#include "tests/support/process_nice.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

class PerfRequests : public ::testing::Test {
  protected:
    void SetUp() override {
        FANHELPER_REQUIRE_ROOT();  // the daemon renices
        ProcessOptions options;
        options.env = {"TARNWICK_PERF_STATE=" + dir_.file("perf")};
        daemon_ = std::make_unique<BackgroundProcess>(
            helperBinary(),
            std::vector<std::string>{"--daemon", "--socket", dir_.file("s"), "--allowed-uid", "0"},
            options);
        ASSERT_TRUE(daemon_->waitForStderr(" ready ")) << daemon_->stderrText();
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper_.pid()), 0), 0);
    }

    std::string request(const std::string& text) const {
        return FanDaemonClient::sendTo(dir_.file("s"), text, 10).reply;
    }
    bool stateFileExists() const { return access(dir_.file("perf").c_str(), F_OK) == 0; }

    TempDir dir_;
    BackgroundProcess sleeper_{"/bin/sleep", {"600"}};
    std::unique_ptr<BackgroundProcess> daemon_;
};

TEST_F(PerfRequests, PerfOnWithoutPidsStillRestoresTheEarlierLowering) {
    const std::string pid = std::to_string(sleeper_.pid());
    ASSERT_EQ(request("PERF ON " + pid), "OK perf_on lowered=1 pids=" + pid);
    ASSERT_EQ(niceOf(sleeper_.pid()), 12);
    // Also with a list that holds no usable pid.
    for (const char* empty : {"PERF ON", "PERF ON ,x,"}) {
        SCOPED_TRACE(empty);
        ASSERT_EQ(request("PERF ON " + pid), "OK perf_on lowered=1 pids=" + pid);
        EXPECT_EQ(request(empty), "OK perf_on lowered=0 pids=");
        EXPECT_EQ(niceOf(sleeper_.pid()), 0);
        EXPECT_FALSE(stateFileExists());
    }
}

TEST_F(PerfRequests, PerfOffRemovesTheStateFileEvenWhenNothingWasRestored) {
    const std::string pid = std::to_string(sleeper_.pid());
    ASSERT_EQ(request("PERF ON " + pid), "OK perf_on lowered=1 pids=" + pid);
    // The process moved on by itself: it is no longer ours to restore.
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper_.pid()), 15), 0);
    EXPECT_EQ(request("PERF OFF"), "OK perf_off restored=0");
    EXPECT_EQ(niceOf(sleeper_.pid()), 15);
    EXPECT_FALSE(stateFileExists());
}

// The daemon cannot record what it would lower: it lowers nothing and says
// so, instead of an OK whose lowering no later PERF OFF could undo.
TEST(PerfStateFailure, PerfOnWithoutAWritableStateLowersNothing) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    BackgroundProcess sleeper("/bin/sleep", {"600"});
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(sleeper.pid()), 0), 0);
    ProcessOptions options;
    options.env = {"TARNWICK_PERF_STATE=" + dir.file("missing/perf")};
    BackgroundProcess daemon(
        helperBinary(), {"--daemon", "--socket", dir.file("s"), "--allowed-uid", "0"}, options);
    ASSERT_TRUE(daemon.waitForStderr(" ready ")) << daemon.stderrText();
    EXPECT_EQ(FanDaemonClient::sendTo(dir.file("s"), "PERF ON " + std::to_string(sleeper.pid()), 10)
                  .reply,
              "ERROR perf_state_failed");
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
    EXPECT_EQ(FanDaemonClient::sendTo(dir.file("s"), "PERF OFF", 10).reply,
              "OK perf_off restored=0");
}

}  // namespace
}  // namespace fanhelper::testing
