#include <gtest/gtest.h>

#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

class Uninstall : public RootTest {
  protected:
    /// The nice value of a process of the root, from its /proc.
    int niceOf(pid_t pid) {
        std::string stat = root().read("/proc/" + std::to_string(pid) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // After the name: state is field 3 of stat, nice is field 19.
        for (int i = 3; i <= 19; ++i) {
            fields >> field;
        }
        return std::stoi(field);
    }

    /// The mode value of every fan line of `status`.
    std::vector<std::string> fanModes() {
        ProcessResult status = helper({"status"});
        EXPECT_EQ(status.exitStatus, 0) << status.out << status.err;
        std::vector<std::string> modes;
        for (const std::string& line : lines(status.out)) {
            size_t mode = line.find(" mode=");
            if (line.starts_with("fan") && line.find(':') != std::string::npos &&
                mode != std::string::npos) {
                size_t value = mode + 6;
                modes.push_back(line.substr(value, line.find(' ', value) - value));
            }
        }
        return modes;
    }
};

TEST_F(Uninstall, HandsTheFansBackRestoresPrioritiesThenRemovesTheJobAndItsFiles) {
    ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
    pid_t daemon = jobPid();
    EXPECT_EQ(ask("SET 60").kind, FanDaemonClientResult::Kind::success);
    ASSERT_EQ(fanModes(), (std::vector<std::string>{"1", "1"}));
    pid_t sleeper = root().start({"/usr/bin/sleep", "600"});
    EXPECT_EQ(ask("PERF ON " + std::to_string(sleeper)).reply,
              "OK perf_on lowered=1 pids=" + std::to_string(sleeper));
    ASSERT_EQ(niceOf(sleeper), 12);

    ProcessResult result = helper({"--uninstall-daemon"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "OK daemon_uninstalled\n");
    EXPECT_EQ(result.err, "");

    // Both undone by the daemon, which only AUTO and PERF OFF sent before the
    // bootout could have reached.
    EXPECT_EQ(fanModes(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(niceOf(sleeper), 0);
    EXPECT_FALSE(root().exists("/var/run/com.tarnwick.fanhelper.perf"));
    EXPECT_EQ(launchctlCalls().back(), R"(["bootout", "system/com.tarnwick.fanhelper"])");
    EXPECT_FALSE(alive(daemon));
    EXPECT_FALSE(root().exists(std::string(FanDaemon::socketPath)));
    EXPECT_FALSE(root().exists(std::string(FanDaemon::plistPath)));
    EXPECT_FALSE(root().exists(std::string(FanDaemon::installedHelperPath)));
    EXPECT_TRUE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_TRUE(root().exists(std::string(FanDaemon::logPath)));
}

TEST_F(Uninstall, WithNothingInstalledStillSucceeds) {
    ProcessResult result = helper({"--uninstall-daemon"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "OK daemon_uninstalled\n");
    EXPECT_EQ(launchctlCalls(),
              std::vector<std::string>{R"(["bootout", "system/com.tarnwick.fanhelper"])"});
}

}  // namespace
}  // namespace fanhelper::testing
