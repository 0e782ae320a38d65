#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "install/daemon_plist.h"
#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

constexpr const char* kInstalledLine =
    "OK daemon_installed label=com.tarnwick.fanhelper "
    "socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=501\n";

class Install : public RootTest {};

TEST_F(Install, FreshInstallPlacesTheFilesAndStartsAnAnsweringDaemon) {
    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kInstalledLine);
    EXPECT_EQ(result.err, "");

    struct stat directory = fileInfo("/Library/PrivilegedHelperTools");
    EXPECT_TRUE(S_ISDIR(directory.st_mode));
    EXPECT_EQ(directory.st_mode & 07777, 0755u);
    EXPECT_EQ(directory.st_uid, 0u);
    EXPECT_EQ(directory.st_gid, 0u);

    struct stat executable = fileInfo(std::string(InstalledDaemon::installedHelperPath));
    EXPECT_TRUE(S_ISREG(executable.st_mode));
    EXPECT_EQ(executable.st_mode & 07777, 0755u);
    EXPECT_EQ(executable.st_uid, 0u);
    EXPECT_EQ(executable.st_gid, 0u);
    EXPECT_EQ(root().read(std::string(InstalledDaemon::installedHelperPath)),
              root().read(TestRoot::kBinary));

    struct stat plist = fileInfo(std::string(InstalledDaemon::plistPath));
    EXPECT_EQ(plist.st_mode & 07777, 0644u);
    EXPECT_EQ(plist.st_uid, 0u);
    EXPECT_EQ(plist.st_gid, 0u);
    EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)), daemonPlist(501));
    EXPECT_EQ(entries("/Library/LaunchDaemons"),
              std::vector<std::string>{"com.tarnwick.fanhelper.plist"});
    EXPECT_EQ(entries("/Library/PrivilegedHelperTools"),
              std::vector<std::string>{"com.tarnwick.fanhelper"});

    EXPECT_EQ(launchctlCalls(), (std::vector<std::string>{
                                    R"(["bootout", "system/com.tarnwick.fanhelper"])",
                                    R"(["print", "system/com.tarnwick.fanhelper"])",
                                    R"(["enable", "system/com.tarnwick.fanhelper"])",
                                    R"(["bootstrap", "system", )"
                                    R"("/Library/LaunchDaemons/com.tarnwick.fanhelper.plist"])",
                                    R"(["kickstart", "system/com.tarnwick.fanhelper"])",
                                }));
    EXPECT_EQ(ask("PING"), (FanDaemonClientResult{FanDaemonClientResult::Kind::success,
                                                  "OK tarnwick-fan-daemon v2"}));
    // The job's standard error goes to the log: started once, by bootstrap.
    // The kickstart leaves it running (with -k it would kill it at once,
    // whatever it was doing, and start another).
    EXPECT_EQ(root().read(std::string(InstalledDaemon::logPath)),
              "tarnwick-fanhelper v2 ready socket=/var/run/com.tarnwick.fanhelper.sock "
              "allowed_uid=501\n");
    struct stat socket = fileInfo(std::string(FanDaemon::socketPath));
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_uid, 501u);
}

}  // namespace
}  // namespace fanhelper::testing

namespace fanhelper::testing {
namespace {

TEST_F(Install, AKilledInstallsTemporariesAreRemovedButARunningOnesKept) {
    // Inside the root's own pid namespace 4000000 is no process and 1 is its
    // first one.
    const std::vector<std::string> leftovers = {
        "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper.tmp.4000000",
        "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper.Ab3dE9",
        "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist.tmp.4000000",
        "/Library/LaunchDaemons/.com.tarnwick.fanhelper.plist.xY12zZ",
        // The previous copy an install keeps until it is through.
        "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper.previous.tmp.4000000",
    };
    for (const std::string& file : leftovers) {
        root().write(file, "partial");
    }
    root().write("/Library/LaunchDaemons/com.tarnwick.fanhelper.plist.tmp.1", "writing");
    root().write("/Library/LaunchDaemons/other.plist", "kept");

    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(entries("/Library/PrivilegedHelperTools"),
              std::vector<std::string>{"com.tarnwick.fanhelper"});
    EXPECT_EQ(entries("/Library/LaunchDaemons"),
              (std::vector<std::string>{"com.tarnwick.fanhelper.plist",
                                        "com.tarnwick.fanhelper.plist.tmp.1", "other.plist"}));
}

TEST_F(Install, ASecondInstallBootsTheRunningJobOutBeforeBootstrappingTheNewOne) {
    ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
    pid_t first = jobPid();
    ASSERT_TRUE(alive(first));

    ProcessResult second = helper({"--install-daemon", "--allowed-uid", "0"});
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.out,
              "OK daemon_installed label=com.tarnwick.fanhelper "
              "socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=0\n");
    // The booted-out job lingers for a moment: the install looks until it is
    // gone, so its one bootstrap goes through.
    std::vector<std::string> calls = launchctlCalls();
    ASSERT_GE(calls.size(), 10u);
    calls.erase(calls.begin(), calls.begin() + 5);
    EXPECT_EQ(calls.front(), R"(["bootout", "system/com.tarnwick.fanhelper"])");
    const std::string print = R"(["print", "system/com.tarnwick.fanhelper"])";
    auto prints = std::count(calls.begin(), calls.end(), print);
    EXPECT_GE(prints, 2) << "the install did not wait for the old job";
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.begin() + 1 + prints),
              std::vector<std::string>(prints, print));
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1 + prints, calls.end()),
              (std::vector<std::string>{
                  R"(["enable", "system/com.tarnwick.fanhelper"])",
                  R"(["bootstrap", "system", )"
                  R"("/Library/LaunchDaemons/com.tarnwick.fanhelper.plist"])",
                  R"(["kickstart", "system/com.tarnwick.fanhelper"])",
              }));
    EXPECT_FALSE(alive(first)) << "the old daemon still runs";
    EXPECT_NE(jobPid(), first);
    EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)), daemonPlist(0));
    EXPECT_EQ(fileInfo(std::string(FanDaemon::socketPath)).st_uid, 0u);
    EXPECT_EQ(ask("PING").reply, "OK tarnwick-fan-daemon v2");
}

TEST_F(Install, AJobDisabledEarlierIsEnabledBeforeItIsBootstrapped) {
    ASSERT_EQ(root().run({"/bin/launchctl", "disable", "system/com.tarnwick.fanhelper"}).exitStatus,
              0);
    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, kInstalledLine);
    EXPECT_EQ(ask("PING").reply, "OK tarnwick-fan-daemon v2");
}

TEST_F(Install, TheRunningExecutableIsCopiedWhateverArgv0Names) {
    // A decoy on PATH under the name the process is started as, and a name
    // that exists nowhere: neither may decide what gets installed.
    root().write("/usr/local/bin/decoy", "#!/bin/sh\nexit 0\n", 0755);
    for (const char* argv0 : {"decoy", "/usr/local/bin/decoy", "no-such-helper"}) {
        SCOPED_TRACE(argv0);
        ProcessOptions options;
        options.env.push_back(std::string("TARNWICK_SMC_SIM=") + kMachine);
        options.env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
        ProcessResult result =
            root().run({"/bin/bash", "-c",
                        std::string("exec -a ") + argv0 + " " + TestRoot::kBinary +
                            " --install-daemon --allowed-uid 501"},
                       options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(root().read(std::string(InstalledDaemon::installedHelperPath)) ==
                    root().read(TestRoot::kBinary))
            << "another file was installed";
    }
}

TEST_F(Install, ThroughASymbolicLinkTheLinkedExecutableIsCopied) {
    ASSERT_EQ(symlink(TestRoot::kBinary, root().hostPath("/usr/local/bin/fanhelper").c_str()), 0);
    struct Case {
        const char* name;
        std::string argv0;
        std::string workingDirectory;
    };
    const Case cases[] = {
        {"absolute link", "/usr/local/bin/fanhelper", ""},
        {"link relative to the working directory", "./fanhelper", "/usr/local/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        options.workingDirectory = c.workingDirectory;
        options.env.push_back(std::string("TARNWICK_SMC_SIM=") + kMachine);
        ProcessResult result =
            root().run({c.argv0, "--install-daemon", "--allowed-uid", "501"}, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        struct stat installed = fileInfo(std::string(InstalledDaemon::installedHelperPath));
        EXPECT_TRUE(S_ISREG(installed.st_mode)) << "the link itself was installed";
        EXPECT_EQ(root().read(std::string(InstalledDaemon::installedHelperPath)),
                  root().read(TestRoot::kBinary));
    }
}

TEST_F(Install, TheInstalledCopyReinstallingItselfKeepsItsFileButResetsItsMode) {
    ASSERT_EQ(helper({"--install-daemon", "--allowed-uid", "501"}).exitStatus, 0);
    const std::string installed(InstalledDaemon::installedHelperPath);
    ASSERT_EQ(symlink(installed.c_str(), root().hostPath("/usr/local/bin/installed").c_str()), 0);
    // Both name the installed file once links are resolved.
    for (const std::string& argv0 : {installed, std::string("/usr/local/bin/installed")}) {
        SCOPED_TRACE(argv0);
        ino_t before = fileInfo(installed).st_ino;
        ASSERT_EQ(chmod(root().hostPath(installed).c_str(), 0700), 0);
        ProcessOptions options;
        options.env.push_back(std::string("TARNWICK_SMC_SIM=") + kMachine);
        ProcessResult result =
            root().run({argv0, "--install-daemon", "--allowed-uid", "7"}, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        struct stat after = fileInfo(installed);
        EXPECT_EQ(after.st_ino, before) << "the file was copied again";
        EXPECT_EQ(after.st_mode & 07777, 0755u);
        EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)), daemonPlist(7));
    }
}

TEST_F(Install, ADaemonThatNeverAnswersReportsBothLaunchctlResults) {
    // Outputs with blank lines around them: the report trims the ends only.
    root().write("/var/launchd-standin/fail-bootstrap",
                 "5\n\nBootstrap failed: 5: Input/output error\nTry again as root.\n\n");
    root().write("/var/launchd-standin/fail-kickstart",
                 "113\n  Could not find service \"com.tarnwick.fanhelper\" in domain for port\n");
    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});

    const std::string line =
        "ERROR daemon_start_failed bootstrap=5 Bootstrap failed: 5: Input/output error\n"
        "Try again as root. kickstart=113 Could not find service \"com.tarnwick.fanhelper\" in "
        "domain for port hint=check System Settings > General > Login Items (a switched-off "
        "item never runs)\n";
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, line);
    EXPECT_EQ(result.err, line);
    EXPECT_TRUE(root().exists(std::string(InstalledDaemon::installedHelperPath)));
    EXPECT_TRUE(root().exists(std::string(InstalledDaemon::plistPath)));
}

TEST_F(Install, FileSystemFailuresAreReportedAndStopBeforeLaunchctl) {
    // The helper directory's place taken by a file, then the directory for the
    // property list missing.
    root().write("/Library/PrivilegedHelperTools", "not a directory");
    ProcessResult blocked = helper({"--install-daemon", "--allowed-uid", "501"});
    const std::string mkdirLine =
        "ERROR daemon_install_failed mkdir /Library/PrivilegedHelperTools: Not a directory\n";
    EXPECT_EQ(blocked.exitStatus, 3);
    EXPECT_EQ(blocked.out, mkdirLine);
    EXPECT_EQ(blocked.err, mkdirLine);

    ASSERT_EQ(unlink(root().hostPath("/Library/PrivilegedHelperTools").c_str()), 0);
    ASSERT_EQ(rmdir(root().hostPath("/Library/LaunchDaemons").c_str()), 0);
    ProcessResult noPlistDirectory = helper({"--install-daemon", "--allowed-uid", "501"});
    const std::string openLine =
        "ERROR daemon_install_failed open /Library/LaunchDaemons/com.tarnwick.fanhelper.plist: "
        "No such file or directory\n";
    EXPECT_EQ(noPlistDirectory.exitStatus, 3);
    EXPECT_EQ(noPlistDirectory.out, openLine);
    EXPECT_EQ(noPlistDirectory.err, openLine);
    // What that install had written before the failure is gone again: the
    // directory it made, with its copy of the executable.
    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));

    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

TEST_F(Install, AFailureAfterTheCopyPutsThePreviousExecutableBack) {
    // An earlier version installed, and a property list that cannot be
    // replaced: a directory holding a file stands at its path.
    const std::string installed(InstalledDaemon::installedHelperPath);
    const std::string plist(InstalledDaemon::plistPath);
    root().write(installed, "#!/bin/sh\necho previous version\n", 0755);
    ino_t previous = fileInfo(installed).st_ino;
    root().write(plist + "/in-the-way", "");

    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    const std::string line = "ERROR daemon_install_failed rename " + plist + ": Is a directory\n";
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, line);
    EXPECT_EQ(result.err, line);
    EXPECT_TRUE(root().read(installed) == "#!/bin/sh\necho previous version\n")
        << "the previous executable was not put back";
    EXPECT_EQ(fileInfo(installed).st_ino, previous);
    EXPECT_EQ(entries("/Library/PrivilegedHelperTools"),
              std::vector<std::string>{"com.tarnwick.fanhelper"});
    EXPECT_EQ(entries("/Library/LaunchDaemons"),
              std::vector<std::string>{"com.tarnwick.fanhelper.plist"});
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fanhelper::testing
