// A machine without launchd, as a Linux machine is: nothing to install into,
// so install and uninstall refuse before they write anything.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "tests/e2e/install/root_fixture.h"
#include "tests/support/listening_socket.h"

namespace fanhelper::testing {
namespace {

class NoLaunchd : public RootTest {};

TEST_F(NoLaunchd, InstallAndUninstallRefuseBeforeWritingAnything) {
    const struct {
        const char* name;
        TestRoot::Launchctl launchctl;
    } cases[] = {
        {"missing", TestRoot::Launchctl::absent},
        {"not executable", TestRoot::Launchctl::notExecutable},
        {"a directory", TestRoot::Launchctl::directory},
    };
    const std::string line = "ERROR launchd_unavailable\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rebuildRoot(c.launchctl);
        // No /Library at all, as on Linux; and something listening where the
        // daemon's socket would be, to show that nothing is asked of it.
        ASSERT_EQ(rmdir(root().hostPath("/Library/LaunchDaemons").c_str()), 0);
        ASSERT_EQ(rmdir(root().hostPath("/Library").c_str()), 0);
        FileDescriptor listener = listenAt(root().hostPath(std::string(FanDaemon::socketPath)), 4);

        ProcessResult install = helper({"--install-daemon", "--allowed-uid", "501"});
        EXPECT_EQ(install.exitStatus, 3);
        EXPECT_EQ(install.out, line);
        EXPECT_EQ(install.err, line);
        EXPECT_FALSE(root().exists("/Library"));

        ProcessResult uninstall = helper({"--uninstall-daemon"});
        EXPECT_EQ(uninstall.exitStatus, 3);
        EXPECT_EQ(uninstall.out, line);
        EXPECT_EQ(uninstall.err, line);
        pollfd pending{listener.get(), POLLIN, 0};
        EXPECT_EQ(poll(&pending, 1, 0), 0) << "the uninstall asked the daemon";
        EXPECT_TRUE(root().exists(std::string(FanDaemon::socketPath)));

        EXPECT_EQ(entries("/var/log"), std::vector<std::string>{});
        EXPECT_EQ(entries("/var/run"), std::vector<std::string>{"com.tarnwick.fanhelper.sock"});
    }
}

TEST_F(NoLaunchd, ANormalUserIsStillToldRootIsNeeded) {
    rebuildRoot(TestRoot::Launchctl::absent);
    ProcessOptions normalUser;
    normalUser.uid = kNormalUid;
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--install-daemon", "--allowed-uid", "501"},
          std::vector<std::string>{"--uninstall-daemon"}}) {
        ProcessResult result = helper(arguments, normalUser);
        EXPECT_EQ(result.exitStatus, 4);
        EXPECT_EQ(result.out, "ERROR root_required\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
