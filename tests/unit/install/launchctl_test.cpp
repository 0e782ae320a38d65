#include "install/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

std::string script(const TempDir& dir, const std::string& body) {
    std::string path = dir.write("tool", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(RunLaunchctl, BothStreamsArriveInOneCaptureInTheOrderWritten) {
    TempDir dir;
    std::string tool = script(dir,
                              "echo \"args: $*\"\n"
                              "echo 'Bootstrap failed: 5: Input/output error' >&2\n"
                              "echo tail\n"
                              "exit 5\n");
    LaunchctlResult result = runLaunchctlProgram(tool, {"bootstrap", "system", "/a b.plist"});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.output,
              "args: bootstrap system /a b.plist\nBootstrap failed: 5: Input/output error\ntail\n");
}

TEST(RunLaunchctl, OutputOnlyOnStandardErrorIsKept) {
    TempDir dir;
    std::string tool = script(dir, "printf 'Could not find service' >&2\nexit 113\n");
    EXPECT_EQ(runLaunchctlProgram(tool, {}), (LaunchctlResult{113, "Could not find service"}));
}

TEST(RunLaunchctl, OutputThatIsNotUtf8IsDroppedButTheStatusStays) {
    TempDir dir;
    std::string tool = script(dir, "printf 'ok \\377\\376 bad'\nexit 7\n");
    EXPECT_EQ(runLaunchctlProgram(tool, {}), (LaunchctlResult{7, ""}));
}

TEST(RunLaunchctl, ProgramThatCannotStartGivesMinusOneAndADescription) {
    TempDir dir;
    LaunchctlResult missing = runLaunchctlProgram(dir.file("missing"), {"bootout"});
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.empty());

    if (access("/bin/launchctl", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a /bin/launchctl";
    }
    LaunchctlResult real = runLaunchctl({"bootout", "system/com.tarnwick.fanhelper"});
    EXPECT_EQ(real.status, -1);
    EXPECT_FALSE(real.output.empty());
}

}  // namespace
}  // namespace fanhelper
