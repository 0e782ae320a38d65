#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "install/installed_daemon.h"
#include "protocol/daemon_client.h"
#include "protocol/fan_daemon.h"
#include "tests/e2e/install/test_root.h"

namespace fanhelper::testing {

/// A fresh throw-away root per test, and the looks into it the install tests
/// share. Skips the test when the root cannot be built (not root).
class RootTest : public ::testing::Test {
  protected:
    static constexpr const char* kLaunchctlCalls = "/var/launchd-standin/calls.log";
    static constexpr const char* kMachine = "/var/sim/fans.machine";

    void SetUp() override {
        if (auto reason = TestRoot::unavailableReason()) {
            GTEST_SKIP() << *reason;
        }
        rebuildRoot(TestRoot::Launchctl::standIn);
    }

    TestRoot& root() { return *root_; }

    /// Puts a fresh root in place of the test's, with `launchctl` at
    /// /bin/launchctl.
    void rebuildRoot(TestRoot::Launchctl launchctl) {
        root_.reset();
        root_.emplace(launchctl);
        // The simulator makes its default machine (two fans that need the
        // Ftst unlock) in this directory on first use.
        std::filesystem::create_directories(root().hostPath("/var/sim"));
    }

    /// The built binary inside the root, as root, with the simulated machine
    /// (the launchctl stand-in hands this environment on to the daemon).
    ProcessResult helper(const std::vector<std::string>& arguments, ProcessOptions options = {}) {
        std::vector<std::string> argv{TestRoot::kBinary};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        options.env.push_back(std::string("TARNWICK_SMC_SIM=") + kMachine);
        return root().run(argv, options);
    }

    /// One request to the daemon on its real socket inside the root.
    /// Fan commands wait for the simulated fans, hence the generous timeout.
    FanDaemonClientResult ask(const std::string& request,
                              const std::string& socket = std::string(FanDaemon::socketPath)) {
        return FanDaemonClient::sendTo(root().hostPath(socket), request, 60);
    }

    /// The launchctl calls made so far, one JSON argument list each.
    std::vector<std::string> launchctlCalls() { return lines(root().read(kLaunchctlCalls)); }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

    /// The names in a directory of the root, sorted (temporary files show up).
    std::vector<std::string> entries(const std::string& insideDirectory) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             std::filesystem::directory_iterator(root().hostPath(insideDirectory), error)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    /// The process id of the job the launchctl stand-in runs, or 0.
    pid_t jobPid() {
        std::string job = root().read("/var/launchd-standin/com.tarnwick.fanhelper.job");
        size_t at = job.find("\"pid\": ");
        return at == std::string::npos ? 0 : std::stoi(job.substr(at + 7));
    }

    /// True while `pid` (an id of the root's namespace) runs and is not a zombie.
    bool alive(pid_t pid) {
        std::string stat = root().read("/proc/" + std::to_string(pid) + "/stat");
        size_t end = stat.rfind(')');
        return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
    }

    struct stat fileInfo(const std::string& insidePath) {
        struct stat info {};
        EXPECT_EQ(lstat(root().hostPath(insidePath).c_str(), &info), 0) << insidePath;
        return info;
    }

  private:
    std::optional<TestRoot> root_;
};

}  // namespace fanhelper::testing
