/*
 * Runs small shell scripts in place of launchctl and checks the exit status and the text that come
 * back. Standard output and standard error share one capture, as the caller gets a single output
 * string. A program that cannot be started is reported through the same result, with status -1 and
 * a description as its output. The last test covers the check for whether a path can be run at
 * all.
 */
#include "install/launchctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

// The script is always named tool, so a second call in the same directory would overwrite the
// first.
std::string script(const TempDir& dir, const std::string& body) {
    std::string path = dir.write("tool", "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

// The error line is written between two ordinary ones; capturing the streams apart and joining
// them afterwards would move it.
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
    // The shell's printf turns the octal escapes into bytes 0xFF and 0xFE, which never occur in
    // UTF-8. The whole output is dropped, the readable "ok" included.
    std::string tool = script(dir, "printf 'ok \\377\\376 bad'\nexit 7\n");
    EXPECT_EQ(runLaunchctlProgram(tool, {}), (LaunchctlResult{7, ""}));
}

TEST(RunLaunchctl, ProgramThatCannotStartGivesMinusOneAndADescription) {
    TempDir dir;
    LaunchctlResult missing = runLaunchctlProgram(dir.file("missing"), {"bootout"});
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.output.empty());

    // Where launchctl exists, the call below would really ask launchd to remove the daemon's job,
    // so the test stops before it.
    if (access("/bin/launchctl", F_OK) == 0) {
        GTEST_SKIP() << "this machine has a /bin/launchctl";
    }
    LaunchctlResult real = runLaunchctl({"bootout", "system/com.tarnwick.fanhelper"});
    EXPECT_EQ(real.status, -1);
    EXPECT_FALSE(real.output.empty());
}

TEST(IsRunnableProgram, OnlyARegularFileWithAnExecuteBit) {
    TempDir dir;
    const std::string tool = script(dir, "exit 0\n");
    const std::string plain = dir.write("plain", "#!/bin/sh\n");
    chmod(plain.c_str(), 0644);
    const std::string othersOnly = dir.write("others-only", "#!/bin/sh\n");
    // Mode 0601 gives execute permission to others but not to the owner, so any one execute bit
    // must be enough. The directory below has such bits too and is refused for its type.
    chmod(othersOnly.c_str(), 0601);
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0755), 0);
    ASSERT_EQ(symlink(tool.c_str(), dir.file("link").c_str()), 0);
    const struct {
        std::string path;
        bool runnable;
    } cases[] = {
        {tool, true},       {dir.file("link"), true},  // followed, as exec follows it
        {othersOnly, true},                            // root may run it
        {plain, false},     {dir.file("directory"), false}, {dir.file("missing"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(isRunnableProgram(c.path), c.runnable);
    }
}

}  // namespace
}  // namespace fanhelper
