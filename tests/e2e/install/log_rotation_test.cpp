/*
 * Runs the helper's install and uninstall inside a throw-away root and checks what they leave in
 * /etc/newsyslog.d. One test installs twice and then uninstalls; the other two make the install
 * fail at different steps and check that it cleans up after itself. RootTest gives each test a
 * fresh root, so the tests share nothing but the constants below.
 */
#include "install/log_rotation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

// The uid here has to match the --allowed-uid value the tests pass.
constexpr const char* kInstalledLine =
    "OK daemon_installed label=com.tarnwick.fanhelper "
    "socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=501\n";
constexpr const char* kFolder = "/etc/newsyslog.d";
const std::string kEntry(LogRotation::configPath);

class LogRotationFile : public RootTest {};

TEST_F(LogRotationFile, TheInstallPutsItInPlaceAgainAndAgainAndTheUninstallRemovesIt) {
    for (int install = 1; install <= 2; ++install) {
        // The second pass meets the files and the job of the first, and must still end with the
        // same output and the same single entry.
        ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, kInstalledLine);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(root().read(kEntry), LogRotation::config());
        struct stat entry = fileInfo(kEntry);
        EXPECT_TRUE(S_ISREG(entry.st_mode));
        EXPECT_EQ(entry.st_mode & 07777, 0644u);
        EXPECT_EQ(entry.st_uid, 0u);
        // An exact list, so a temporary file left beside the entry would fail here too.
        EXPECT_EQ(entries(kFolder), std::vector<std::string>{"com.tarnwick.fanhelper.conf"});
    }
    // The line newsyslog acts on: the daemon's log, archived as root:wheel
    // 644, five kept, rotated past 1024 KiB at any time, no process signalled.
    EXPECT_NE(root().read(kEntry).find("\n/var/log/tarnwick-fanhelper.log  root:wheel     644   5"
                                       "      1024  *     N\n"),
              std::string::npos);

    ProcessResult removed = helper({"--uninstall-daemon"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.err;
    // This output has no line for the log rotation entry, so only the check on the file itself
    // shows that it went.
    EXPECT_EQ(removed.out,
              "removed job system/com.tarnwick.fanhelper\n"
              "removed plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist\n"
              "removed helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper\n"
              "OK daemon_uninstalled\n");
    EXPECT_FALSE(root().exists(kEntry));
    // The folder is the system's: it stays.
    EXPECT_TRUE(root().exists(kFolder));
}

TEST_F(LogRotationFile, AnInstallThatFailsAfterItIsTakenBackLeavingOtherEntries) {
    root().write(std::string(kFolder) + "/other.conf", "/var/log/other.log 644 5 100 * N\n");
    // With this folder gone the plist cannot be opened, which stops the install partway. rmdir
    // takes only an empty folder, as the fixture leaves it.
    ASSERT_EQ(rmdir(root().hostPath("/Library/LaunchDaemons").c_str()), 0);
    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(
        result.out,
        "ERROR daemon_install_failed open /Library/LaunchDaemons/com.tarnwick.fanhelper.plist: "
        "No such file or directory\n");
    EXPECT_EQ(entries(kFolder), std::vector<std::string>{"other.conf"});
    // No launchctl call at all: the install gave up before it handed over a job.
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

TEST_F(LogRotationFile, AFolderThatCannotBeMadeStopsTheInstallWithNothingLeft) {
    // A plain file where the folder belongs makes the mkdir fail.
    root().write(kFolder, "not a directory");
    ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    const std::string line =
        "ERROR daemon_install_failed mkdir /etc/newsyslog.d: Not a directory\n";
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.out, line);
    EXPECT_EQ(result.err, line);
    // The test root is built without this folder, so its absence shows that the install stopped
    // before creating it.
    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_EQ(entries("/Library/LaunchDaemons"), std::vector<std::string>{});
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fanhelper::testing
