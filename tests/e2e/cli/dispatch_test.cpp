// The command line as its users meet it: the built binary's exact output on
// both streams and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install/daemon_plist.h"
#include "tests/e2e/cli/cli_run.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

TEST(CommandLine, NoArgumentsPrintsUsageWithoutOpeningTheSmc) {
    MachineCopy machine = MachineCopy::missing();
    ProcessResult result = machine.run({});
    expectOutputOnly(result, kUsageLine, 64);
    // Opening the simulated SMC would have created the missing machine file.
    EXPECT_FALSE(machine.exists());
}

TEST(CommandLine, UnknownWordsAreRejectedOnlyAfterTheSmcOpened) {
    for (const char* word : {"STATUS", "help", ""}) {
        SCOPED_TRACE(word);
        MachineCopy machine = MachineCopy::missing();
        ProcessResult result = machine.run({word});
        EXPECT_EQ(result.out, kUsageLine);
        EXPECT_EQ(result.exitStatus, 64);
        // Opening it made the machine, and said so.
        EXPECT_EQ(result.err, machine.createdLine());
        EXPECT_TRUE(machine.exists());
    }
}

TEST(CommandLine, EveryFanCommandNeedsTheSmc) {
    FANHELPER_REQUIRE_ROOT();
    // Without a simulator this machine has no SMC at all. The connection is
    // checked first: even a normal user's set reports it, not the missing root.
    const struct {
        std::vector<std::string> arguments;
        std::optional<uid_t> uid;
    } cases[] = {
        {{"status"}, std::nullopt},    {{"diag"}, std::nullopt}, {{"selftest"}, std::nullopt},
        {{"set", "50"}, std::nullopt}, {{"auto"}, std::nullopt}, {{"STATUS"}, std::nullopt},
        {{"set"}, kNormalUid},         {{"auto"}, kNormalUid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ProcessOptions options;
        options.uid = c.uid;
        expectSmcUnavailableWithHint(runHelper(c.arguments, options));
    }
}

TEST(CommandLine, InstallOptionsAreDispatchedBeforeTheSmcOpens) {
    FANHELPER_REQUIRE_ROOT();
    // A normal user may create this machine file, so opening the simulated SMC
    // would leave it behind; the installer's own root check answers first.
    const std::vector<std::string> cases[] = {
        {"--install-daemon", "--allowed-uid", "501"},
        {"--uninstall-daemon"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        MachineCopy machine = MachineCopy::missing();
        machine.openToEveryone();
        expectErrorOnly(machine.run(arguments, kNormalUid), "ERROR root_required", 4);
        EXPECT_FALSE(machine.exists());
        // The same user's fan command does open it.
        ASSERT_EQ(machine.run({"status"}, kNormalUid).exitStatus, 0);
        EXPECT_TRUE(machine.exists());
    }
}

TEST(CommandLine, EmptySimulatorVariableMeansNoSimulator) {
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM="};
    expectSmcUnavailableWithHint(runHelper({"status"}, options));
}

TEST(CommandLine, BrokenMachineFileGivesOneDiagnosticThenSmcUnavailable) {
    MachineCopy machine = MachineCopy::ofText(
        "machine model=\"Mac14,6\"\n"
        "key FNum type=\"ui8 \" size=1 attr=0x80 value=2\n"
        "key F0Ac colour=blue\n");
    ProcessResult result = machine.run({"status"});
    EXPECT_EQ(result.out, "ERROR smc_unavailable\n");
    EXPECT_EQ(result.exitStatus, 3);
    // Exactly one diagnostic line naming the file and the line, then the error.
    const std::string suffix = "\nERROR smc_unavailable\n";
    ASSERT_GT(result.err.size(), suffix.size());
    ASSERT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix);
    std::string diagnostic = result.err.substr(0, result.err.size() - suffix.size());
    EXPECT_EQ(diagnostic.find('\n'), std::string::npos) << diagnostic;
    std::size_t file = diagnostic.find(machine.path());
    ASSERT_NE(file, std::string::npos) << diagnostic;
    const std::string afterFile = diagnostic.substr(file + machine.path().size());
    EXPECT_NE(afterFile.find('3'), std::string::npos) << diagnostic;
    EXPECT_NE(afterFile.find("colour"), std::string::npos) << diagnostic;
    // The broken file is left as the user wrote it.
    EXPECT_NE(machine.contents().find("colour=blue"), std::string::npos);
}

// Only a regular file (or none, to be created) is a machine: a device, a
// directory or a FIFO is refused before anything is made beside it (root
// would otherwise create /dev/null.lock).
TEST(CommandLine, AMachinePathThatIsNoRegularFileIsRefused) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    ASSERT_EQ(symlink("/dev/null", dir.file("null").c_str()), 0);
    const bool nullLockExisted = access("/dev/null.lock", F_OK) == 0;
    for (const std::string& path :
         {dir.file("fifo"), dir.file("directory"), dir.file("null"), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + path};
        options.timeoutSeconds = 10;
        const ProcessResult result = runHelper({"status"}, options);
        EXPECT_EQ(result.err, "tarnwick-fanhelper simulator: " + path +
                                  ": the machine file is not a regular file\n"
                                  "ERROR smc_unavailable\n");
        EXPECT_EQ(result.out, "ERROR smc_unavailable\n");
        EXPECT_EQ(result.exitStatus, 3);
    }
    for (const char* lock : {"fifo.lock", "directory.lock", "null.lock"}) {
        EXPECT_NE(access(dir.file(lock).c_str(), F_OK), 0) << lock;
    }
    if (!nullLockExisted && access("/dev/null.lock", F_OK) == 0) {
        ADD_FAILURE() << "/dev/null.lock was made";
        (void)unlink("/dev/null.lock");
    }
}

// A trace path that is no regular file is refused at once, and the command
// runs untraced: a FIFO nobody reads would hang every exchange's open.
TEST(CommandLine, ATraceFileThatIsNoRegularFileIsRefused) {
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a FIFO with a reader" : "a FIFO nobody reads");
        const int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + machine.path(), "TARNWICK_SMC_SIM_TRACE=" + fifo};
        options.timeoutSeconds = 10;
        const ProcessResult result = runHelper({"status"}, options);
        EXPECT_EQ(result.err,
                  "tarnwick-fanhelper simulator: cannot open the trace file " + fifo + ": " +
                      (withReader ? "not a regular file" : "No such device or address") + "\n");
        EXPECT_EQ(result.out.rfind("fans=2 device=Mac14,6\n", 0), 0u) << result.out;
        EXPECT_EQ(result.exitStatus, 0);
        if (reader >= 0) {
            char buffer[64];
            EXPECT_LE(read(reader, buffer, sizeof buffer), 0) << "nothing was traced into it";
            close(reader);
        }
    }
}

TEST(CommandLine, SelfTestPassesOnTheRealCodecs) {
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    expectOutputOnly(machine.run({"selftest"}), "OK codec_selftest passed=8 failed=0\n", 0);
    // Trailing words are ignored.
    expectOutputOnly(machine.run({"selftest", "extra"}), "OK codec_selftest passed=8 failed=0\n",
                     0);
    // It opens the SMC, so that one missing is told, but reads no key: no fan
    // is discovered for it.
    TempDir dir;
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + machine.path(),
                   "TARNWICK_SMC_SIM_TRACE=" + dir.file("trace")};
    expectOutputOnly(runHelper({"selftest"}, options), "OK codec_selftest passed=8 failed=0\n", 0);
    EXPECT_EQ(dir.read("trace"), "");
}

TEST(CommandLine, SetAndAutoRefuseNormalUsersBeforeLookingAtTheirArguments) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    machine.openToEveryone();
    const std::string before = machine.contents();
    const std::vector<std::string> cases[] = {
        {"set", "50"},
        {"set"},         // root before the argument check
        {"set", "50%"},  // root before the parse
        {"auto"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        expectErrorOnly(machine.run(arguments, kNormalUid), "ERROR root_required", 4);
    }
    EXPECT_EQ(machine.contents(), before);
}

TEST(CommandLine, SetRejectsTextThatIsNotOneNumber) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    const std::vector<std::string> cases[] = {
        {"set"},           // no value
        {"set", ""},       // empty value
        {"set", "50%"},    // a trailing character
        {"set", " 50"},    // leading blank
        {"set", "fifty"},  // no number at all
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        expectErrorOnly(machine.run(arguments), "ERROR invalid_percent", 64);
    }
}

TEST(CommandLine, SetAndAutoWithoutFans) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("fanless");
    // The argument is checked before the fan count.
    expectErrorOnly(machine.run({"set", "x"}), "ERROR invalid_percent", 64);
    expectErrorOnly(machine.run({"set", "50"}), "ERROR no_fan", 2);
    expectErrorOnly(machine.run({"auto"}), "ERROR no_fan", 2);
}

TEST(CommandLine, PrintDaemonPlistChoosesTheUserId) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        std::vector<std::string> arguments;
        uint32_t uid;
    } cases[] = {
        {{"--print-daemon-plist"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "0"}, 0},
        {{"--print-daemon-plist", "--allowed-uid"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "abc"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "-1"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "600", "--allowed-uid", "700"}, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // No SMC, no root: a normal user without a simulator gets the text.
        ProcessOptions options;
        options.uid = kNormalUid;
        expectOutputOnly(runHelper(c.arguments, options), daemonPlist(c.uid) + "\n", 0);
    }
    EXPECT_NE(daemonPlist(600), daemonPlist(501));
}

}  // namespace
}  // namespace fanhelper::testing
