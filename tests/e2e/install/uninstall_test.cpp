#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/e2e/install/root_fixture.h"
#include "tests/support/listening_socket.h"
#include "tests/support/process_nice.h"

namespace fanhelper::testing {
namespace {

class Uninstall : public RootTest {
  protected:
    /// An uninstall that finds no job asks launchd whether it still knows
    /// one, then reads the overrides.
    const std::vector<std::string> kCallsWithNothingLoaded{
        R"(["bootout", "system/com.tarnwick.fanhelper"])",
        R"(["print", "system/com.tarnwick.fanhelper"])", R"(["print-disabled", "system"])"};

    /// The nice value of a process of the root, from the root's own /proc.
    int niceOf(pid_t pid) {
        return niceFromStat(root().read("/proc/" + std::to_string(pid) + "/stat"));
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
    // The daemon removes its socket as it ends.
    EXPECT_EQ(result.out,
              "removed job system/com.tarnwick.fanhelper\n"
              "removed plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist\n"
              "removed helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper\n"
              "OK daemon_uninstalled\n");
    EXPECT_EQ(result.err, "");

    // Both undone by the daemon, which only AUTO and PERF OFF sent before the
    // bootout could have reached.
    EXPECT_EQ(fanModes(), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(niceOf(sleeper), 0);
    EXPECT_FALSE(root().exists("/var/run/com.tarnwick.fanhelper.perf"));
    EXPECT_EQ(launchctlCalls().back(), R"(["print-disabled", "system"])");
    EXPECT_FALSE(alive(daemon));
    EXPECT_FALSE(root().exists(std::string(FanDaemon::socketPath)));
    EXPECT_FALSE(root().exists(std::string(InstalledDaemon::plistPath)));
    EXPECT_FALSE(root().exists(std::string(InstalledDaemon::installedHelperPath)));
    EXPECT_TRUE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_TRUE(root().exists(std::string(InstalledDaemon::logPath)));
}

/// A daemon stand-in on the real socket path of the root, served by the test
/// process: it notes each request, how many launchctl calls had been made by
/// then, and whether its late reply still reached a waiting client.
class SlowDaemon {
  public:
    struct Exchange {
        std::string request;
        size_t launchctlCallsBefore = 0;
        bool replyDelivered = false;
    };

    explicit SlowDaemon(const std::string& hostSocketPath)
        : listener_(listenAt(hostSocketPath, 16)) {}

    /// True when a client is waiting to be accepted.
    bool pending() {
        pollfd ready{listener_.get(), POLLIN, 0};
        return poll(&ready, 1, 0) == 1;
    }

    /// Serves `count` connections, answering each after `delayFor` its
    /// request; gives up when no client comes within 30 seconds.
    template <typename Delay, typename CallCount>
    std::vector<Exchange> serve(int count, Delay delayFor, CallCount launchctlCalls) {
        std::vector<Exchange> exchanges;
        for (int i = 0; i < count; ++i) {
            pollfd ready{listener_.get(), POLLIN, 0};
            if (poll(&ready, 1, 30000) != 1) {
                break;
            }
            int fd = accept(listener_.get(), nullptr, nullptr);
            Exchange exchange;
            char buffer[1024];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                exchange.request.append(buffer, static_cast<size_t>(n));
            }
            exchange.launchctlCallsBefore = launchctlCalls();
            std::this_thread::sleep_for(delayFor(exchange.request));
            // A client that gave up has closed its end: the send fails.
            const std::string reply = "OK done\n";
            exchange.replyDelivered = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) ==
                                      static_cast<ssize_t>(reply.size());
            close(fd);
            exchanges.push_back(exchange);
        }
        return exchanges;
    }

  private:
    FileDescriptor listener_;
};

TEST_F(Uninstall, AsksAutoThenPerfOffWithTheirTimeLimitsBeforeTheBootout) {
    SlowDaemon daemon(root().hostPath(std::string(FanDaemon::socketPath)));

    // A normal user is refused before anything is sent.
    ProcessOptions normalUser;
    normalUser.uid = kNormalUid;
    EXPECT_EQ(helper({"--uninstall-daemon"}, normalUser).exitStatus, 4);
    EXPECT_FALSE(daemon.pending());

    // Returning real fans to automatic can take half a minute a fan, so AUTO
    // is given what launchd gives the daemon after SIGTERM (90 s). This reply
    // comes past the 8 s the uninstall used to wait; PERF OFF's comes just
    // inside its 5.
    auto delayFor = [](const std::string& request) {
        return request == "AUTO\n" ? std::chrono::milliseconds(10500)
                                   : std::chrono::milliseconds(3500);
    };
    std::vector<SlowDaemon::Exchange> exchanges;
    std::thread server(
        [&] { exchanges = daemon.serve(2, delayFor, [this] { return launchctlCalls().size(); }); });
    ProcessResult result = helper({"--uninstall-daemon"});
    server.join();

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "removed socket /var/run/com.tarnwick.fanhelper.sock\n"
              "OK daemon_uninstalled\n");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].request, "AUTO\n");
    EXPECT_EQ(exchanges[1].request, "PERF OFF\n");
    for (const SlowDaemon::Exchange& exchange : exchanges) {
        SCOPED_TRACE(exchange.request);
        EXPECT_EQ(exchange.launchctlCallsBefore, 0u) << "asked after the bootout";
        EXPECT_TRUE(exchange.replyDelivered) << "the client stopped waiting too soon";
    }
    EXPECT_EQ(launchctlCalls(), kCallsWithNothingLoaded);
    EXPECT_FALSE(root().exists(std::string(FanDaemon::socketPath)));
}

TEST_F(Uninstall, WithNothingInstalledStillSucceeds) {
    ProcessResult result = helper({"--uninstall-daemon"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "OK daemon_uninstalled\n");
    EXPECT_EQ(launchctlCalls(), kCallsWithNothingLoaded);
}

// Any part of an install may be missing: what is there goes, what is not is
// no error, and the lines say what went.
TEST_F(Uninstall, FinishesAHalfInstalledSystem) {
    const std::string helperPath(InstalledDaemon::installedHelperPath);
    const std::string plistPath(InstalledDaemon::plistPath);
    const std::string socketPath(FanDaemon::socketPath);
    const struct {
        const char* what;
        std::vector<std::string> files;
        bool disabled;
        std::string out;
        /// Installed first, then these removed: a job whose files are gone.
        std::vector<std::string> removedAfterInstall = {};
    } cases[] = {
        {"the job alone, its files gone",
         {},
         false,
         "removed job system/com.tarnwick.fanhelper\n",
         {helperPath, plistPath}},
        {"the helper alone", {helperPath}, false, "removed helper " + helperPath + "\n"},
        {"the plist alone", {plistPath}, false, "removed plist " + plistPath + "\n"},
        {"a stale socket file and the plist",
         {socketPath, plistPath},
         false,
         "removed socket " + socketPath + "\nremoved plist " + plistPath + "\n"},
        {"nothing but the job disabled in launchd's overrides",
         {},
         true,
         "removed disabled_override system/com.tarnwick.fanhelper\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuildRoot(TestRoot::Launchctl::standIn);
        if (!c.removedAfterInstall.empty()) {
            ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
            for (const std::string& file : c.removedAfterInstall) {
                ASSERT_EQ(unlink(root().hostPath(file).c_str()), 0) << file;
            }
        }
        for (const std::string& file : c.files) {
            root().write(file, "left over");
        }
        if (c.disabled) {
            ASSERT_EQ(root()
                          .run({"/bin/launchctl", "disable", "system/com.tarnwick.fanhelper"})
                          .exitStatus,
                      0);
        }
        ProcessResult result = helper({"--uninstall-daemon"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, c.out + "OK daemon_uninstalled\n");
        EXPECT_EQ(result.err, "");
        for (const std::string& file : c.files) {
            EXPECT_FALSE(root().exists(file)) << file;
        }
        EXPECT_EQ(
            root().run({"/bin/launchctl", "print-disabled", "system"}).out.find("=> disabled"),
            std::string::npos);
        // doctor finds nothing installed and nothing to warn about.
        ProcessResult doctor = helper({"doctor"});
        EXPECT_EQ(doctor.exitStatus, 0) << doctor.out;
        EXPECT_EQ(lines(doctor.out).back(), "doctor: 6 ok, 0 warn, 0 fail") << doctor.out;
        // Nothing is left that would stop the next install.
        ProcessResult again = helper({"--install-daemon", "--allowed-uid", "501"});
        EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    }
}

// The saved profiles outlive an uninstall, so that a reinstall finds them;
// --purge takes them, the copies the daemon kept of an unreadable file and
// the folder, but nothing else a user put there.
TEST_F(Uninstall, LeavesTheSavedProfilesUnlessPurged) {
    const std::string file(FanDaemon::profilesPath);
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string kept = file + ".bad-20261219T080000Z";
    const std::string profiles = R"({"version":1,"profiles":{}})";
    const std::string daemonRemoved =
        "removed job system/com.tarnwick.fanhelper\n"
        "removed plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist\n"
        "removed helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper\n";
    ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
    root().write(file, profiles, 0600);
    root().write(kept, "{trunc", 0600);

    ProcessResult result = helper({"--uninstall-daemon"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, daemonRemoved + "OK daemon_uninstalled\n");
    EXPECT_EQ(root().read(file), profiles);
    EXPECT_TRUE(root().exists(kept));

    const struct {
        const char* what;
        std::vector<std::string> files;
        std::string out;
        bool folderStays;
    } cases[] = {
        {"the file and a kept copy",
         {file, kept},
         "removed profiles " + file + "\nremoved profiles " + kept + "\nremoved profiles_folder " +
             folder + "\n",
         false},
        {"beside a file that is not the daemon's",
         {file, folder + "/notes.txt"},
         "removed profiles " + file + "\n",
         true},
        {"nothing there", {}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rebuildRoot(TestRoot::Launchctl::standIn);
        ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
        for (const std::string& path : c.files) {
            root().write(path, profiles, 0600);
        }
        result = helper({"--uninstall-daemon", "--purge"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, daemonRemoved + c.out + "OK daemon_uninstalled\n");
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(root().exists(file));
        EXPECT_EQ(root().exists(folder), c.folderStays);
        if (c.folderStays) {
            EXPECT_TRUE(root().exists(folder + "/notes.txt"));
        }
    }

    // A profiles file unlink cannot take is named, and the uninstall fails.
    rebuildRoot(TestRoot::Launchctl::standIn);
    root().write(file + "/inside", profiles, 0600);
    result = helper({"--uninstall-daemon", "--purge"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, "ERROR daemon_uninstall_incomplete left=profiles\n");
    EXPECT_EQ(result.err, "ERROR daemon_uninstall_incomplete left=profiles\n");
}

TEST_F(Uninstall, WhatCannotBeRemovedIsNamedAndFails) {
    ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
    // A job launchd will not let go of, and a helper path unlink cannot take.
    root().write("/var/launchd-standin/fail-bootout",
                 "5\nBoot-out failed: 5: Input/output error\n");
    const std::string helperPath(InstalledDaemon::installedHelperPath);
    ASSERT_EQ(unlink(root().hostPath(helperPath).c_str()), 0);
    root().write(helperPath + "/inside", "x");

    ProcessResult result = helper({"--uninstall-daemon"});
    EXPECT_EQ(result.exitStatus, 3);
    // The daemon still runs; its socket goes all the same.
    EXPECT_EQ(result.out,
              "removed socket /var/run/com.tarnwick.fanhelper.sock\n"
              "removed plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist\n"
              "ERROR daemon_uninstall_incomplete left=job,helper\n");
    EXPECT_EQ(result.err, "ERROR daemon_uninstall_incomplete left=job,helper\n");
}

}  // namespace
}  // namespace fanhelper::testing
