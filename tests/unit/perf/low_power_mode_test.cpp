#include "perf/low_power_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

/// A stand-in pmset that records its arguments, one a line, beside itself and
/// ends as `body` says.
std::string standIn(const TempDir& dir, const std::string& body) {
    std::string path = dir.write(
        "pmset", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir.file("arguments") + "\"\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(SetLowPowerMode, RunsPmsetWithExactlyThreeArgumentsEveryTime) {
    struct Case {
        bool on;
        const char* reply;
        const char* arguments;
    } cases[] = {
        {true, "OK lowpower=1", "-a\nlowpowermode\n1\n"},
        {false, "OK lowpower=0", "-a\nlowpowermode\n0\n"},
    };
    TempDir dir;
    // Output on success is not part of the reply.
    std::string pmset = standIn(dir, "echo 'Low power mode changed'\nexit 0\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        unlink(dir.file("arguments").c_str());
        EXPECT_EQ(setLowPowerMode(c.on, pmset), c.reply);
        EXPECT_EQ(dir.read("arguments"), c.arguments);
    }
}

TEST(SetLowPowerMode, FailureRepliesWithTheTrimmedOutput) {
    struct Case {
        const char* name;
        std::string body;
        std::string reply;
    } cases[] = {
        {"message on standard error, final line break dropped",
         "echo 'pmset: no such setting' >&2\nexit 1\n",
         "ERROR lowpower_failed pmset: no such setting"},
        {"both streams, blanks trimmed, inner line break flattened so the reply stays one line",
         "printf '  first\\n' \necho ' second \t' >&2\nexit 2\n",
         "ERROR lowpower_failed first |  second"},
        {"CR LF inside the output is one line break", "printf 'first\\r\\nsecond\\n'\nexit 1\n",
         "ERROR lowpower_failed first | second"},
        {"no output keeps the trailing blank", "exit 1\n", "ERROR lowpower_failed "},
        {"output that is not UTF-8 is dropped", "printf 'bad \\377 byte'\nexit 3\n",
         "ERROR lowpower_failed "},
        {"killed by a signal", "kill -TERM $$\n", "ERROR lowpower_failed "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(setLowPowerMode(true, standIn(dir, c.body)), c.reply);
    }
}

TEST(SetLowPowerMode, MissingPmsetGivesTheStartError) {
    TempDir dir;
    EXPECT_EQ(setLowPowerMode(false, dir.file("pmset")),
              "ERROR lowpower_failed " + dir.file("pmset") + ": No such file or directory");
}

// This machine has no /usr/bin/pmset; the real entry point reports that.
TEST(SetLowPowerMode, RealEntryPointReportsTheMissingTool) {
    if (access("/usr/bin/pmset", F_OK) == 0) {
        GTEST_SKIP() << "/usr/bin/pmset exists here";
    }
    EXPECT_EQ(setLowPowerMode(true),
              "ERROR lowpower_failed /usr/bin/pmset: No such file or directory");
}

}  // namespace
}  // namespace fanhelper
