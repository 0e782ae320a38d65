#include "perf/low_power_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

/// A stand-in pmset that records the arguments of every run beside itself,
/// one a line and "--" after each run, and then ends as `body` says.
std::string standIn(const TempDir& dir, const std::string& body) {
    std::string path = dir.write("pmset", "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> \"" +
                                              dir.file("arguments") + "\"\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

/// The part of a stand-in that answers `pmset -g` as a Mac does: a heading,
/// then one setting a line, name and value in columns. `lowPowerLine` is the
/// shell command that prints the low-power setting's line, if any.
std::string listing(const std::string& lowPowerLine) {
    return "if [ \"$1\" = -g ]; then\n"
           "printf 'System-wide power settings:\\nCurrently in use:\\n standby              "
           "1\\n'\n" +
           lowPowerLine +
           "\n"
           "printf ' sleep                1 (sleep prevented by sharingd)\\n'\n"
           "exit 0\n"
           "fi\n";
}

/// A Mac with low power mode: it keeps the switch and -g lists it.
std::string macWithLowPowerMode(const TempDir& dir) {
    const std::string state = dir.file("state");
    return standIn(dir, listing("printf ' lowpowermode         %s\\n' \"$(cat " + state + ")\"") +
                            "echo 'Low power mode changed'\n"
                            "echo \"$3\" > " +
                            state + "\n");
}

TEST(SetLowPowerMode, RunsPmsetWithExactlyThreeArgumentsThenReadsTheSettingBack) {
    struct Case {
        bool on;
        const char* reply;
        const char* arguments;
    } cases[] = {
        {true, "OK lowpower=1", "-a\nlowpowermode\n1\n--\n-g\n--\n"},
        {false, "OK lowpower=0", "-a\nlowpowermode\n0\n--\n-g\n--\n"},
    };
    TempDir dir;
    // Output on success is not part of the reply.
    std::string pmset = macWithLowPowerMode(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        unlink(dir.file("arguments").c_str());
        EXPECT_EQ(setLowPowerMode(c.on, pmset), c.reply);
        EXPECT_EQ(dir.read("arguments"), c.arguments);
    }
}

// A Mac without low power mode takes "-a lowpowermode 1" and exits 0 having
// changed nothing: only the settings pmset -g lists tell.
TEST(SetLowPowerMode, ASettingThatDidNotTakeIsUnsupported) {
    struct Case {
        const char* name;
        std::string lowPowerLine;  // the command printing it
        bool on;
        std::string reply;
    } cases[] = {
        {"not listed at all", "", true, "ERROR lowpower_failed unsupported"},
        {"not listed, switching off", "", false, "ERROR lowpower_failed unsupported"},
        {"listed with the other value", "printf ' lowpowermode         0\\n'", true,
         "ERROR lowpower_failed unsupported"},
        {"a longer name is another setting", "printf ' lowpowermodes        1\\n'", true,
         "ERROR lowpower_failed unsupported"},
        {"listed without a value", "printf ' lowpowermode\\n'", true,
         "ERROR lowpower_failed unsupported"},
        {"listed as asked, tab-separated, CR LF", "printf '\\tlowpowermode\\t1\\r\\n'", true,
         "OK lowpower=1"},
        {"listed as asked, a remark after the value",
         "printf ' lowpowermode         0 (set by the user)\\n'", false, "OK lowpower=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EXPECT_EQ(setLowPowerMode(c.on, standIn(dir, listing(c.lowPowerLine) + "exit 0\n")),
                  c.reply);
    }
}

// A read-back that fails is reported as a failed switch would be; a failed
// switch is not read back at all.
TEST(SetLowPowerMode, AFailingReadBackIsAFailure) {
    TempDir dir;
    std::string pmset =
        standIn(dir,
                "[ \"$1\" = -g ] && { echo 'pmset: cannot read settings'; exit 1; }\n"
                "exit 0\n");
    EXPECT_EQ(setLowPowerMode(true, pmset), "ERROR lowpower_failed pmset: cannot read settings");

    TempDir other;
    EXPECT_EQ(setLowPowerMode(true, standIn(other, "echo refused\nexit 1\n")),
              "ERROR lowpower_failed refused");
    EXPECT_EQ(other.read("arguments"), "-a\nlowpowermode\n1\n--\n");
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
