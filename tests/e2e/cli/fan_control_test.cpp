// set and auto of the built binary on the simulated machines. These runs wait
// in real time: the waits are the fan protocol's own and cannot be skipped;
// the two longest run the command line's code on a fake clock instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/fan_helper_cli.h"
#include "tests/e2e/cli/cli_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

/// Runs the command line's own code with `arguments` on `machine`, as the
/// built binary does, in a child of this process on a fake clock: the fan
/// protocol's pauses take no real time. `took` gets the child's time on that
/// clock from the start to the exit.
ProcessResult runOnFakeClock(const MachineCopy& machine, const std::vector<std::string>& arguments,
                             double* took = nullptr) {
    TempDir streams;
    const std::string out = streams.file("out");
    const std::string err = streams.file("err");
    const std::string time = streams.file("time");
    const pid_t child = fork();
    if (child == 0) {
        const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static int timeFd = open(time.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (outFd < 0 || errFd < 0 || timeFd < 0 || dup2(outFd, STDOUT_FILENO) < 0 ||
            dup2(errFd, STDERR_FILENO) < 0) {
            _exit(125);
        }
        close(outFd);
        close(errFd);
        setenv("TARNWICK_SMC_SIM", machine.path().c_str(), 1);
        static FakeClock clock;
        static const double start = clock.now();
        std::atexit([] {
            const std::string text = std::to_string(clock.now() - start);
            (void)!write(timeFd, text.data(), text.size());
        });
        std::vector<std::string> words = {"tarnwick-fanhelper"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        FanHelperCLI::main(static_cast<int>(words.size()), argv.data());
    }
    ProcessResult result;
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.out = readFileText(out).value_or("");
    result.err = readFileText(err).value_or("");
    if (took != nullptr) {
        *took = std::stod(readFileText(time).value_or("-1"));
    }
    return result;
}

// The default machine's mode keys take only once Ftst is set: set leaves the
// unlock held so the fans stay manual, and auto releases it.
TEST(FanControl, DefaultMachineUnlocksForSetAndReleasesOnAuto) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::missing();
    const ProcessResult set = machine.run({"set", "60"});
    EXPECT_EQ(set.out, "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    EXPECT_EQ(set.err, machine.createdLine());
    EXPECT_EQ(set.exitStatus, 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=Mac14,6\n"
                     "fan0: rpm=3360 min=1200 max=4800 mode=1 target=3360 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=3680 min=1400 max=5200 mode=1 target=3680 mode_key=F1md "
                     "target_key=F1Tg\n"
                     "ftst=1\n",
                     0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=Mac14,6\n"
                     "fan0: rpm=3360 min=1200 max=4800 mode=0 target=3360 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=3680 min=1400 max=5200 mode=0 target=3680 mode_key=F1md "
                     "target_key=F1Tg\n"
                     "ftst=0\n",
                     0);
}

// Fans the system holds in mode 3 are already automatic: auto writes nothing,
// so it neither waits for a 0 that never shows nor reaches for the unlock.
TEST(FanControl, AutoLeavesFansHeldBySystemAlone) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        {{"auto"}, "OK fans=automatic\n"},
        {{"auto", "--fan", "1"}, "OK fan=1 mode=automatic\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MachineCopy machine = MachineCopy::ofExample("apple-silicon-system-mode");
        const std::string before = machine.contents();
        TempDir dir;
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + machine.path(),
                       "TARNWICK_SMC_SIM_TRACE=" + dir.file("trace")};
        const auto start = std::chrono::steady_clock::now();
        ProcessResult result = runHelper(c.arguments, options);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        expectOutputOnly(result, c.line, 0);
        EXPECT_LT(took.count(), 0.5);
        const std::string trace = dir.read("trace");
        EXPECT_NE(trace.find("read F1md 0x00\n"), std::string::npos) << trace;
        EXPECT_EQ(trace.find("write "), std::string::npos) << trace;
        EXPECT_EQ(machine.contents(), before);
    }
}

std::string intelStatus(const std::string& mode, const std::string& target0,
                        const std::string& target1) {
    return "fans=2 device=MacBookPro16,1\n"
           "fan0: rpm=" +
           target0 + " min=2160 max=5927 mode=" + mode + " target=" + target0 +
           " mode_key=F0Md target_key=F0Tg\n"
           "fan1: rpm=" +
           target1 + " min=2000 max=5489 mode=" + mode + " target=" + target1 +
           " mode_key=F1Md target_key=F1Tg\n"
           "ftst=absent\n";
}

// The Intel-style machine takes the plain mode write at once and has no Ftst.
// Its fpe2 targets hold quarters: 4093.4 is stored as 4093.5, which the status
// report rounds to 4094.
TEST(FanControl, IntelMachineTakesThePlainModeWrite) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    expectOutputOnly(machine.run({"set", "60"}),
                     "OK fan_power=60% fans=2 targets=4420,4093rpm mode=manual\n", 0);
    expectOutputOnly(machine.run({"status"}), intelStatus("1", "4420", "4094"), 0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}), intelStatus("0", "4420", "4094"), 0);
}

// Only the measured speed shows a fan that takes its target and stays where
// the system keeps it: the set warns, and its reply and status stand. A fan
// on its way (800 rpm a second) ends the wait within a look or two.
// On the fake clock (runOnFakeClock): the wait for a speed to follow takes
// no real time.
TEST(FanControl, ASetWarnsOfAFanWhoseSpeedDoesNotFollowItsTarget) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("fans-not-following");
    double took = 0;
    expectOutputOnly(runOnFakeClock(machine, {"set", "--fan", "0", "80"}, &took),
                     "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0\n", 0);
    EXPECT_GE(took, 0);
    EXPECT_LT(took, 5);
    ProcessResult ignored = runOnFakeClock(machine, {"set", "50"});
    EXPECT_EQ(ignored.out, "OK fan_power=50% fans=2 targets=4044,3744rpm mode=manual\n");
    EXPECT_EQ(ignored.err, "fan 1: warning: speed 2000 rpm is not following the target 3744 rpm\n");
    EXPECT_EQ(ignored.exitStatus, 0);
}

TEST(FanControl, SetClampsThePercentageBeforeDrivingTheFans) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        std::vector<std::string> arguments;
        std::string line;
    } cases[] = {
        // Above the range runs with 100: each fan's highest speed.
        {{"set", "150"}, "OK fan_power=100% fans=2 targets=5927,5489rpm mode=manual\n"},
        // Below the range and not-a-number run with 0: the lowest speeds.
        {{"set", "-5"}, "OK fan_power=0% fans=2 targets=2160,2000rpm mode=manual\n"},
        {{"set", "nan"}, "OK fan_power=0% fans=2 targets=2160,2000rpm mode=manual\n"},
        // Negative zero is zero.
        {{"set", "-0"}, "OK fan_power=0% fans=2 targets=2160,2000rpm mode=manual\n"},
        // An exponent form reads as strtod reads it.
        {{"set", "1e1"}, "OK fan_power=10% fans=2 targets=2537,2349rpm mode=manual\n"},
        // Infinity, and an overflow that strtod reads as infinity.
        {{"set", "inf"}, "OK fan_power=100% fans=2 targets=5927,5489rpm mode=manual\n"},
        {{"set", "1e999"}, "OK fan_power=100% fans=2 targets=5927,5489rpm mode=manual\n"},
        // Words after the value are ignored.
        {{"set", "40", "60"}, "OK fan_power=40% fans=2 targets=3667,3396rpm mode=manual\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        MachineCopy machine = MachineCopy::ofExample("intel-2fan");
        expectOutputOnly(machine.run(c.arguments), c.line, 0);
    }
}

// The newer one-fan machine takes a direct write to its lower-case mode key.
TEST(FanControl, OneFanMachineWritesItsLowerCaseModeKey) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-1fan");
    expectOutputOnly(machine.run({"set", "60"}),
                     "OK fan_power=60% fans=1 targets=4100rpm mode=manual\n", 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=1 device=Mac15,3\n"
                     "fan0: rpm=4100 min=1700 max=5700 mode=1 target=4100 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "ftst=absent\n",
                     0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=1 device=Mac15,3\n"
                     "fan0: rpm=4100 min=1700 max=5700 mode=0 target=4100 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "ftst=absent\n",
                     0);
}

std::string reclaimingStatus(const std::string& mode0, const std::string& mode1,
                             const std::string& target0, const std::string& target1,
                             const std::string& ftst) {
    return "fans=2 device=Mac15,9\n"
           "fan0: rpm=" +
           target0 + " min=1200 max=5700 mode=" + mode0 + " target=" + target0 +
           " mode_key=F0md target_key=F0Tg\n"
           "fan1: rpm=" +
           target1 + " min=1200 max=6200 mode=" + mode1 + " target=" + target1 +
           " mode_key=F1md target_key=F1Tg\n"
           "ftst=" +
           ftst + "\n";
}

// On this machine a plain manual write reads back as 1 once and is then taken
// back into the system's mode 3. set looks again once the target is verified
// and engages such a fan through the unlock; a fan the system already holds
// goes straight to the unlock, with no plain write to be taken back.
TEST(FanControl, AFanTheSystemTakesBackIsEngagedThroughTheUnlock) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("reclaims-manual");
    expectOutputOnly(machine.run({"set", "60"}),
                     "OK fan_power=60% fans=2 targets=3900,4200rpm mode=manual\n", 0);
    expectOutputOnly(machine.run({"status"}), reclaimingStatus("1", "1", "3900", "4200", "1"), 0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}), reclaimingStatus("3", "3", "3900", "4200", "0"), 0);

    TempDir dir;
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + machine.path(),
                   "TARNWICK_SMC_SIM_TRACE=" + dir.file("trace")};
    expectOutputOnly(runHelper({"set", "--fan", "0", "50"}, options),
                     "OK fan_power=50% fans=1 targets=3450rpm mode=manual fan=0\n", 0);
    const std::string trace = dir.read("trace");
    const size_t firstWrite = trace.find("write ");
    ASSERT_NE(firstWrite, std::string::npos) << trace;
    EXPECT_EQ(trace.substr(firstWrite, 16), "write Ftst 0x00\n") << trace;
    expectOutputOnly(machine.run({"status"}), reclaimingStatus("1", "3", "3450", "4200", "1"), 0);
}

// Fans that refuse manual mode even when unlocked: the set fails on the first
// fan after the full unlocked retry loop (about half a minute), and no fan is
// left in manual mode. The rollback writes the failing fan back too and then
// releases the unlock its engagement set, since no fan reads manual.
// On the fake clock (runOnFakeClock): the unlocked retries take no real time.
TEST(FanControl, FansThatRefuseManualModeAreLeftAutomatic) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("refuses-manual");
    expectErrorOnly(runOnFakeClock(machine, {"set", "60"}),
                    "ERROR thermal_manager_rejected fan=0 detail=ok", 3);
    const std::string unchangedFans =
        "fans=2 device=Mac14,6\n"
        "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md target_key=F0Tg\n"
        "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg\n";
    expectOutputOnly(machine.run({"status"}), unchangedFans + "ftst=0\n", 0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}), unchangedFans + "ftst=0\n", 0);
}

// A set of one fan whose target write is refused hands the fan back and, as
// soon as it has exited, the mode reads 0 and the unlock it wrote is released:
// the modes of this machine show their writes 0.3 s late, so the rollback
// waits for its write to show before it judges that no fan needs the unlock.
TEST(FanControl, AFailedSetOfOneFanLeavesEveryModeAutomaticAndFtstReleased) {
    FANHELPER_REQUIRE_ROOT();
    std::string text =
        readFileText(sourceDir() + "/examples/machines/apple-silicon-2fan.machine").value_or("");
    const std::string target = "value=1800 clamp=0..6000";
    ASSERT_NE(text.find(target), std::string::npos);
    text.replace(text.find(target), target.size(), target + " write-result=0x85");
    MachineCopy machine = MachineCopy::ofText(text);
    expectErrorOnly(machine.run({"set", "--fan", "0", "50"}),
                    "ERROR target_write_failed fan=0 detail=smc_result_0x85", 3);
    expectOutputOnly(
        machine.run({"status"}),
        "fans=2 device=Mac14,6\n"
        "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md target_key=F0Tg\n"
        "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg\n"
        "ftst=0\n",
        0);
}

// Fans without mode keys are forced through their bits of FS!. Bit 15 stands
// for whatever else the mask holds: set and auto, for every fan and for one,
// change only the bits of the fans they drive.
TEST(FanControl, BitmaskMachineHandsTheMaskBackAsItWas) {
    FANHELPER_REQUIRE_ROOT();
    std::string text =
        readFileText(sourceDir() + "/examples/machines/intel-fs-bitmask.machine").value_or("");
    const std::string cleared = "bytes=0000";
    ASSERT_NE(text.find(cleared), std::string::npos);
    text.replace(text.find(cleared), cleared.size(), "bytes=8000");
    MachineCopy machine = MachineCopy::ofText(text);
    auto mask = [&] {
        std::string diag = machine.run({"diag"}).out;
        size_t line = diag.find("FS! : ");
        return line == std::string::npos ? diag : diag.substr(line, diag.find('\n', line) - line);
    };
    auto status = [](const std::string& mode0, const std::string& target0, const std::string& mode1,
                     const std::string& target1) {
        return "fans=2 device=MacPro7,1\n"
               "fan0: rpm=" +
               target0 + " min=1200 max=2700 mode=" + mode0 + " target=" + target0 +
               " mode_key=FS! target_key=F0Tg\n"
               "fan1: rpm=" +
               target1 + " min=500 max=1900 mode=" + mode1 + " target=" + target1 +
               " mode_key=FS! target_key=F1Tg\n"
               "ftst=absent\n";
    };

    expectOutputOnly(machine.run({"set", "50"}),
                     "OK fan_power=50% fans=2 targets=1950,1200rpm mode=manual\n", 0);
    expectOutputOnly(machine.run({"status"}), status("1", "1950", "1", "1200"), 0);
    EXPECT_EQ(mask(), "FS! : type='ui16' attr=0xd4 bytes=[80 03] value=32771.00");
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}), status("0", "1950", "0", "1200"), 0);
    EXPECT_EQ(mask(), "FS! : type='ui16' attr=0xd4 bytes=[80 00] value=32768.00");

    expectOutputOnly(machine.run({"set", "--fan", "1", "--rpm", "1000"}),
                     "OK fan_rpm=1000 fans=1 targets=1000rpm mode=manual fan=1\n", 0);
    expectOutputOnly(machine.run({"set", "--fan", "0", "60"}),
                     "OK fan_power=60% fans=1 targets=2100rpm mode=manual fan=0\n", 0);
    EXPECT_EQ(mask(), "FS! : type='ui16' attr=0xd4 bytes=[80 03] value=32771.00");
    expectOutputOnly(machine.run({"auto", "--fan", "1"}), "OK fan=1 mode=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}), status("1", "2100", "0", "1000"), 0);
    expectOutputOnly(machine.run({"status", "--json"}),
                     R"({"device":"MacPro7,1","fans":[{"index":0,"rpm":2100,"min":1200,)"
                     R"("max":2700,"mode":1,"target":2100,"mode_key":"FS! ","target_key":"F0Tg"},)"
                     R"({"index":1,"rpm":1000,"min":500,"max":1900,"mode":0,"target":1000,)"
                     R"("mode_key":"FS! ","target_key":"F1Tg"}],"ftst":null,"simulator":")" +
                         machine.path() + "\"}\n",
                     0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    EXPECT_EQ(mask(), "FS! : type='ui16' attr=0xd4 bytes=[80 00] value=32768.00");
}

// A machine that reports a fan but none of its keys: discovery still yields
// fan 0, so set and auto fail on its keys (status 3) instead of "no_fan".
TEST(FanControl, FailuresOnAFanWithoutKeysAreErrorLinesWithStatus3) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofText(
        "machine model=\"Mac14,6\"\nkey FNum type=\"ui8 \" size=1 attr=0x80 value=1\n");
    expectErrorOnly(machine.run({"set", "60"}),
                    "ERROR fan_range_unavailable fan=0 min_key=F0Mn max_key=F0Mx", 3);
    expectErrorOnly(machine.run({"auto"}), "ERROR auto_incomplete fans=0 detail=key_not_found_F0Md",
                    3);
}

TEST(FanControl, AWriteRemovesTheTemporariesOfWritersThatDied) {
    FANHELPER_REQUIRE_ROOT();  // `set` writes the machine as root
    MachineCopy machine = MachineCopy::ofExample("intel-2fan");
    const pid_t gone = fork();
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // A command killed at its rename, and one (init stands for it) still
    // writing without the lock.
    const std::string dead = machine.path() + ".tmp." + std::to_string(gone);
    const std::string running = machine.path() + ".tmp.1";
    for (const std::string& path : {dead, running}) {
        std::ofstream(path) << "partial";
    }
    expectOutputOnly(machine.run({"set", "50"}),
                     "OK fan_power=50% fans=2 targets=4044,3744rpm mode=manual\n", 0);
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(access(running.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace fanhelper::testing
