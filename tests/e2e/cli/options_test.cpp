// The command line's options: --fan, --rpm and --json after their commands,
// and --help and --version in place of a command.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/require_root.h"

// Runs the built helper on private copies of simulated machines and compares its output and exit
// status with the exact text expected. Most tests go through MachineCopy::run and the expect
// helpers; the last one needs a terminal on standard error, so runWithTerminalStderr starts the
// helper itself and drain collects what it wrote. Tests share no state, but runs on one
// MachineCopy do: a set changes the machine file, and a later status on that copy reports it. The
// declaration below gives the terminal run the environment it copies for its child.
extern char** environ;

namespace fanhelper::testing {
namespace {

TEST(Options, HelpAndVersionAnswerWithoutOpeningTheSmc) {
    for (const char* word : {"--help", "-h"}) {
        SCOPED_TRACE(word);
        // The simulator path names no file. The run must neither fail over that nor leave one
        // behind, which the exists() check after it settles.
        MachineCopy machine = MachineCopy::missing();
        ProcessResult result = machine.run({word, "status"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.err, "");
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        EXPECT_EQ(result.out.rfind("Usage: tarnwick-fanhelper <command> [options]\n", 0), 0u);
        for (const char* listed :
             {"status [--json]", "sensors [--json]", "set <0..100> [--fan N]",
              "set --rpm R [--fan N]", "auto [--fan N]", "diag", "selftest",
              "--install-daemon --allowed-uid UID", "--uninstall-daemon", "--print-daemon-plist",
              "--daemon [--socket PATH] [--allowed-uid UID]", "--help, -h", "--version", "--fan N",
              "--rpm R", "--json", "TARNWICK_SMC_SIM=FILE", "docs/simulator.md"}) {
            EXPECT_NE(result.out.find(listed), std::string::npos) << listed;
        }
        EXPECT_NE(result.out.find("\n\nExit status: 0 done,"), std::string::npos);
        EXPECT_FALSE(machine.exists());
    }
    MachineCopy machine = MachineCopy::missing();
    expectOutputOnly(machine.run({"--version"}), "tarnwick-fanhelper " FANHELPER_VERSION "\n", 0);
    EXPECT_FALSE(machine.exists());
}

// On this machine fan 0 spans 2160 to 5927 rpm and fan 1 2000 to 5489. So 5700 stays as it is for
// fan 0 but becomes 5489 for fan 1, and -3 rises to 2160. Half of fan 1's range is 2000 + 0.5 *
// 3489 = 3744.5, reported as 3744. In the last case "+1" is read as 1, and the first of two --fan
// options wins.
TEST(Options, SetInRpmOrOfOneFan) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"set", "--rpm", "3000"}, "OK fan_rpm=3000 fans=2 targets=3000,3000rpm mode=manual\n"},
        // Each fan clamps into its own range.
        {{"set", "--rpm", "5700"}, "OK fan_rpm=5700 fans=2 targets=5700,5489rpm mode=manual\n"},
        {{"set", "--rpm", "-3", "--fan", "0"},
         "OK fan_rpm=-3 fans=1 targets=2160rpm mode=manual fan=0\n"},
        // A speed that rounds to zero prints without a sign.
        {{"set", "--rpm", "-0.4", "--fan", "0"},
         "OK fan_rpm=0 fans=1 targets=2160rpm mode=manual fan=0\n"},
        // The options come in any order; other words are still ignored, and
        // with --rpm a percentage is not looked for.
        {{"set", "--fan", "1", "50"},
         "OK fan_power=50% fans=1 targets=3744rpm mode=manual fan=1\n"},
        {{"set", "50", "extra", "--fan", "1"},
         "OK fan_power=50% fans=1 targets=3744rpm mode=manual fan=1\n"},
        {{"set", "abc", "--rpm", "2500", "--fan", "+1", "--fan", "0"},
         "OK fan_rpm=2500 fans=1 targets=2500rpm mode=manual fan=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        // A fresh copy for each case, so that no mode or target written by one case can reach the
        // next.
        MachineCopy machine = MachineCopy::ofExample("intel-2fan");
        expectOutputOnly(machine.run(c.arguments), c.line, 0);
    }
}

TEST(Options, OneFanAtATimeLeavesTheOtherAlone) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    auto status = [&] {
        ProcessResult result = machine.run({"status"});
        EXPECT_EQ(result.exitStatus, 0);
        return result.out;
    };
    expectOutputOnly(machine.run({"set", "--fan", "1", "--rpm", "4000"}),
                     "OK fan_rpm=4000 fans=1 targets=4000rpm mode=manual fan=1\n", 0);
    // Fan 0 must still show mode 0 and its minimum as target; only fan 1 carries the speed and
    // mode just written.
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=MacBookPro16,1\n"
                     "fan0: rpm=2160 min=2160 max=5927 mode=0 target=2160 mode_key=F0Md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=4000 min=2000 max=5489 mode=1 target=4000 mode_key=F1Md "
                     "target_key=F1Tg\n"
                     "ftst=absent\n",
                     0);
    expectOutputOnly(machine.run({"auto", "--fan", "1"}), "OK fan=1 mode=automatic\n", 0);
    // Only the mode goes back: the speed still reads 4000 straight after auto. The search text
    // ends before the target, which is left unchecked.
    EXPECT_NE(status().find("fan1: rpm=4000 min=2000 max=5489 mode=0 "), std::string::npos);
}

// A malformed option ends with 64, a well-formed index without a fan with 2. 4294967296 is 2 to
// the 32nd, which cut to 32 bits would pass for fan 0. 1e999 overflows a double, 1e300 is finite
// but far beyond an int, and 100001 would fit an int yet is refused, so the range is checked as
// well as the syntax.
TEST(Options, UsageErrorsAndMissingFansWriteNothing) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        std::vector<std::string> arguments;
        std::string line;
        int status;
    } cases[] = {
        {{"set", "--fan"}, "ERROR invalid_fan", 64},
        {{"set", "50", "--fan"}, "ERROR invalid_fan", 64},
        {{"set", "--fan", "x", "50"}, "ERROR invalid_fan", 64},
        {{"set", "--fan", "1.5", "50"}, "ERROR invalid_fan", 64},
        {{"set", "--fan", "4294967296", "50"}, "ERROR invalid_fan", 64},
        // The fan is judged before the speed.
        {{"set", "--rpm", "x", "--fan", "y"}, "ERROR invalid_fan", 64},
        {{"set", "--rpm"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "3000rpm"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "inf"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "nan"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "1e999"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "1e300"}, "ERROR invalid_rpm", 64},
        {{"set", "--rpm", "100001"}, "ERROR invalid_rpm", 64},
        // --json is no option of set: it is the percentage's place.
        {{"set", "--json", "50"}, "ERROR invalid_percent", 64},
        {{"set", "--fan", "1"}, "ERROR invalid_percent", 64},
        {{"auto", "--fan"}, "ERROR invalid_fan", 64},
        {{"auto", "--fan", "one"}, "ERROR invalid_fan", 64},
        {{"set", "--fan", "2", "50"}, "ERROR no_such_fan fan=2", 2},
        {{"set", "--rpm", "3000", "--fan", "-1"}, "ERROR no_such_fan fan=-1", 2},
        {{"auto", "--fan", "7"}, "ERROR no_such_fan fan=7", 2},
    };
    // One copy serves all the cases because none may write to it. The comparison after the loop
    // therefore covers them together, and a failure there does not tell which case wrote.
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    const std::string before = machine.contents();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        expectErrorOnly(machine.run(c.arguments), c.line, c.status);
    }
    EXPECT_EQ(machine.contents(), before);

    // Without fans any index gives no_fan; root is checked before the options.
    MachineCopy fanless = MachineCopy::ofExample("fanless");
    expectErrorOnly(fanless.run({"set", "--fan", "0", "50"}), "ERROR no_fan", 2);
    expectErrorOnly(fanless.run({"auto", "--fan", "0"}), "ERROR no_fan", 2);
    // As root these two commands would give invalid_fan and no_such_fan, so root_required for both
    // shows that the user is checked first.
    machine.openToEveryone();
    expectErrorOnly(machine.run({"set", "--fan", "x"}, kNormalUid), "ERROR root_required", 4);
    expectErrorOnly(machine.run({"auto", "--fan", "7"}, kNormalUid), "ERROR root_required", 4);
}

TEST(Options, SensorsAndJsonReports) {
    // Keys sort by byte value, capitals before small letters, which puts TH0x ahead of TaLP.
    // Sensors and status only read, so this test does not ask for root.
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    // Sorted by key as the SMC's table is, whatever the machine file's order.
    expectOutputOnly(machine.run({"sensors", "extra"}),
                     "sensors=10\n"
                     "TB1T: celsius=31.0 type='flt '\n"
                     "TH0x: celsius=36.2 type='flt '\n"
                     "TaLP: celsius=34.5 type='flt '\n"
                     "Te05: celsius=38.5 type='flt '\n"
                     "Tg05: celsius=41.0 type='flt '\n"
                     "Tg0D: celsius=40.5 type='flt '\n"
                     "Tp01: celsius=45.5 type='flt '\n"
                     "Tp05: celsius=47.2 type='flt '\n"
                     "Tp09: celsius=46.0 type='flt '\n"
                     "Tp0D: celsius=44.8 type='flt '\n",
                     0);
    // JSON keeps the value that the text rounds to one decimal. 36.25, 47.25 and 44.75 are exact
    // in binary, so the text rounds these ties to the even digit: 36.2, 47.2 and 44.8.
    expectOutputOnly(
        machine.run({"sensors", "--json"}),
        R"({"sensors":[{"key":"TB1T","type":"flt ","celsius":31},)"
        R"({"key":"TH0x","type":"flt ","celsius":36.25},{"key":"TaLP","type":"flt ","celsius":34.5},)"
        R"({"key":"Te05","type":"flt ","celsius":38.5},{"key":"Tg05","type":"flt ","celsius":41},)"
        R"({"key":"Tg0D","type":"flt ","celsius":40.5},{"key":"Tp01","type":"flt ","celsius":45.5},)"
        R"({"key":"Tp05","type":"flt ","celsius":47.25},{"key":"Tp09","type":"flt ","celsius":46},)"
        R"({"key":"Tp0D","type":"flt ","celsius":44.75}]})"
        "\n",
        0);

    MachineCopy intel = MachineCopy::ofExample("intel-2fan");
    // A Ftst that the text report calls absent is null here, and the simulator's path is added as
    // a further member. The path is pasted in unescaped, so it must hold no quote or backslash.
    expectOutputOnly(
        intel.run({"status", "x", "--json"}),
        R"({"device":"MacBookPro16,1","fans":[)"
        R"({"index":0,"rpm":2160,"min":2160,"max":5927,"mode":0,"target":2160,"mode_key":"F0Md","target_key":"F0Tg"},)"
        R"({"index":1,"rpm":2000,"min":2000,"max":5489,"mode":0,"target":2000,"mode_key":"F1Md","target_key":"F1Tg"}],)"
        R"("ftst":null,"simulator":")" +
            intel.path() + "\"}\n",
        0);
}

// Readings as real machines give them: a power-gated sentinel, a parked
// core and a dead sensor are left out of the text and marked in JSON, the
// die average keeps its place by key, and each run judges afresh.
TEST(Options, SensorsLeaveOutWhatIsNoMeasurement) {
    const std::string sensors =
        "key TCMb type=\"flt \" size=4 value=47.5\n"
        "key Tp01 type=\"flt \" size=4 value=45.5\n"
        "key Tp2a type=\"flt \" size=4 value=%GATED%\n"
        "key Tp3a type=\"flt \" size=4 value=1.5\n"
        "key TVD0 type=\"flt \" size=4 value=0\n";
    auto withGated = [&](const std::string& gated) {
        std::string text = sensors;
        // The placeholder is seven characters long and is replaced in a copy, so the template can
        // be filled in again.
        text.replace(text.find("%GATED%"), 7, gated);
        return text;
    };
    MachineCopy machine = MachineCopy::ofText(withGated("7"));
    // The count covers only the lines printed: two of five keys, as 7, 1.5 and 0 are left out.
    // JSON below lists all five.
    expectOutputOnly(machine.run({"sensors"}),
                     "sensors=2\n"
                     "TCMb: celsius=47.5 type='flt '\n"
                     "Tp01: celsius=45.5 type='flt '\n",
                     0);
    expectOutputOnly(machine.run({"sensors", "--json"}),
                     R"({"sensors":[{"key":"TCMb","type":"flt ","celsius":47.5,"aggregate":true},)"
                     R"({"key":"TVD0","type":"flt ","celsius":0,"left_out":true},)"
                     R"({"key":"Tp01","type":"flt ","celsius":45.5},)"
                     R"({"key":"Tp2a","type":"flt ","celsius":7,"left_out":true},)"
                     R"({"key":"Tp3a","type":"flt ","celsius":1.5,"left_out":true}]})"
                     "\n",
                     0);
    // The cluster wakes up.
    std::ofstream(machine.path()) << withGated("52.25");
    // The temporary stream above is flushed and closed at the end of its statement, so this run
    // reads the whole new text. Tp2a now counts, its 52.25 printed as 52.2.
    EXPECT_EQ(machine.run({"sensors"}).out,
              "sensors=3\n"
              "TCMb: celsius=47.5 type='flt '\n"
              "Tp01: celsius=45.5 type='flt '\n"
              "Tp2a: celsius=52.2 type='flt '\n");
}

/// Runs the helper with standard error on a pseudo-terminal and standard
/// output on a pipe; what the terminal showed, with its "\r\n" line ends.
struct TerminalRun {
    std::string out;
    std::string terminal;
    // Stays -1 when no terminal could be set up, and is -1 too when the helper ended by a signal,
    // so neither passes for a real exit status.
    int exitStatus = -1;
};

// Reads until end of file or an error, so it returns only once every writing end of the descriptor
// is closed.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return text;  // a pty's master reads EIO once the child is gone
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Forks the helper by hand, with the slave side as its standard error and a pipe as its standard
// output, then reads both to their end before collecting the exit status.
TerminalRun runWithTerminalStderr(const MachineCopy& machine,
                                  const std::vector<std::string>& arguments) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    int outPipe[2];
    // The POSIX calls rather than openpty(), whose header differs between
    // Linux and macOS.
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // The slave can be opened only after grantpt and unlockpt. If any step fails, slave keeps its
    // -1 and the check below catches it. O_NOCTTY keeps the terminal from becoming the test's own
    // controlling terminal.
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    if (slave < 0 || ::pipe(outPipe) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return run;
    }
    // environ ends with a null pointer and carries no length, so the lambda counts the entries to
    // find the end of the range.
    std::vector<std::string> env(
        environ, environ + [] {
            size_t n = 0;
            while (environ[n]) {
                ++n;
            }
            return n;
        }());
    overrideEnvironment(env, {"TARNWICK_SMC_SIM=" + machine.path()});
    // The program's own path comes first, as argv[0]. Arguments and environment are built before
    // the fork, leaving the child only descriptors to arrange.
    std::vector<std::string> argv = {helperBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(slave, STDERR_FILENO);
        ::dup2(outPipe[1], STDOUT_FILENO);
        ::close(master);
        ::close(slave);
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        // This call must end in the new program or in an exit: if it returned, the child would run
        // on into the parent's code below.
        execInChild(helperBinary(), argv, env, "", std::nullopt);
    }
    ::close(slave);
    ::close(outPipe[1]);
    // The parent has to close its own slave and pipe writing end first, or these reads would never
    // see an end. Nothing reads the terminal until the pipe has ended, so the helper's standard
    // error must be short enough for the terminal to buffer.
    run.out = drain(outPipe[0]);
    run.terminal = drain(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(outPipe[0]);
    ::close(master);
    return run;
}

// A machine that takes the plain mode write, so the run needs no unlock and
// its three-second pause; the unlocking step is shown the same way.
TEST(Options, SetShowsItsStepsOnATerminalOnly) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    TerminalRun run = runWithTerminalStderr(machine, {"set", "--rpm", "3000"});
    EXPECT_EQ(run.out, "OK fan_rpm=3000 fans=2 targets=3000,3000rpm mode=manual\n");
    EXPECT_EQ(run.exitStatus, 0);
    // The helper writes plain newlines; the terminal's output processing turns each into "\r\n".
    // The fans are handled one after the other, each engaged before its target is verified.
    EXPECT_EQ(run.terminal,
              "fan 0: manual mode engaged\r\n"
              "fan 0: target 3000 rpm verified\r\n"
              "fan 1: manual mode engaged\r\n"
              "fan 1: target 3000 rpm verified\r\n");
    // Errors still go to both streams, without progress before them.
    run = runWithTerminalStderr(machine, {"set", "--fan", "9", "50"});
    EXPECT_EQ(run.terminal, "ERROR no_such_fan fan=9\r\n");
    EXPECT_EQ(run.exitStatus, 2);
}

}  // namespace
}  // namespace fanhelper::testing
