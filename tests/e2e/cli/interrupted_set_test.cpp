// Signals sent to slow sets of the built binary: whenever they arrive, the
// fans end automatic and Ftst released, and the process ends by the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// The default machine, whose modes take only with Ftst set, with fan 1 slow
// to show its mode, so that a set spends seconds on each fan: fan 0 waits out
// its plain write (1.6 s) and the unlock pause (3 s), fan 1 its own delay.
std::string slowMachine() {
    std::string text =
        readFileText(sourceDir() + "/examples/machines/apple-silicon-2fan.machine").value_or("");
    const size_t at = text.find("locked-by=Ftst delay=0.3", text.find("key F1md"));
    EXPECT_NE(at, std::string::npos);
    text.replace(at, std::string("locked-by=Ftst delay=0.3").size(), "locked-by=Ftst delay=1.5");
    return text;
}

// The modes and Ftst of a status report; targets a run wrote may stay.
std::string modesOf(const std::string& status) {
    std::string modes;
    for (size_t at = status.find(" mode="); at != std::string::npos;
         at = status.find(" mode=", at + 1)) {
        modes += status.substr(at + 1, 6) + " ";
    }
    return modes + status.substr(status.rfind("ftst="));
}

/// A set of the built binary on its own copy of a machine, sent a signal
/// some time after its start.
struct SetRun {
    std::unique_ptr<MachineCopy> machine;
    std::unique_ptr<BackgroundProcess> process;
};

struct Moment {
    std::string name;
    int signal;
    double afterSeconds;
};

// Starts one set per moment at once, each on its own machine, and sends each
// its signal at its moment, so that the walk takes one set's time; returns
// once every run has exited.
std::vector<SetRun> signalled(const std::string& machine, const std::vector<std::string>& arguments,
                              const std::vector<Moment>& moments) {
    std::vector<SetRun> runs;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < moments.size(); ++i) {
        SetRun run;
        run.machine = std::make_unique<MachineCopy>(MachineCopy::ofText(machine));
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + run.machine->path()};
        run.process = std::make_unique<BackgroundProcess>(helperBinary(), arguments, options);
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < moments.size(); ++i) {
        std::this_thread::sleep_until(start +
                                      std::chrono::duration<double>(moments[i].afterSeconds));
        kill(runs[i].process->pid(), moments[i].signal);
    }
    for (SetRun& run : runs) {
        run.process->waitExit(30);
    }
    return runs;
}

// Whatever the signal interrupted, the set ends by it, says the fans are
// back, and they are as soon as it has exited: its rollback waits for the
// modes to show the writes that return them, the slow fan 1's too.
void expectHandedBack(const std::vector<Moment>& moments, std::vector<SetRun>& runs,
                      const std::string& modes) {
    for (size_t i = 0; i < moments.size(); ++i) {
        SCOPED_TRACE(moments[i].name);
        BackgroundProcess& process = *runs[i].process;
        EXPECT_EQ(process.endingSignal(), moments[i].signal);
        EXPECT_EQ(process.stderrText(),
                  "tarnwick-fanhelper: set interrupted, fans returned to automatic\n");
        EXPECT_EQ(process.stdoutText(), "");
        const ProcessResult status = runs[i].machine->run({"status"});
        EXPECT_EQ(modesOf(status.out), modes);
    }
}

TEST(InterruptedSet, FansEndAutomaticAndFtstReleasedWheneverTheSignalArrives) {
    FANHELPER_REQUIRE_ROOT();
    const std::vector<Moment> moments = {
        {"fan 0 plain write", SIGINT, 0.4},
        {"fan 0 unlock pause", SIGTERM, 2.6},
        {"fan 0 unlocked attempts", SIGHUP, 4.5},
        {"fan 1 engagement", SIGINT, 5.6},
    };
    std::vector<SetRun> runs = signalled(slowMachine(), {"set", "60"}, moments);
    expectHandedBack(moments, runs, "mode=0 mode=0 ftst=0\n");
}

// A set of one fan releases the Ftst it wrote once its fan is back, and it
// judges that by the fan's mode once the rollback's write shows: on the
// default machine 0.3 s after it. The walk goes through the whole set, which
// ends at 4.9 s, at shorter steps where the unlocked mode write lands.
TEST(InterruptedSet, ASetOfOneFanReleasesItsUnlockWheneverTheSignalArrives) {
    FANHELPER_REQUIRE_ROOT();
    std::vector<Moment> moments;
    for (double at = 0.2; at < 4.85; at += at < 4.5 ? 0.5 : 0.1) {
        moments.push_back({"SIGINT at " + std::to_string(at) + " s", SIGINT, at});
    }
    const std::string machine =
        readFileText(sourceDir() + "/examples/machines/apple-silicon-2fan.machine").value_or("");
    std::vector<SetRun> runs = signalled(machine, {"set", "--fan", "0", "50"}, moments);
    expectHandedBack(moments, runs, "mode=0 mode=0 ftst=0\n");
}

// Where the FS! mask shows writes late, the rollback clears every bit the set
// forced in one write and waits for it to show: bit 15, another's, stays.
TEST(InterruptedSet, TheMaskOfABitmaskMachineIsHandedBackWhole) {
    FANHELPER_REQUIRE_ROOT();
    std::string machine =
        readFileText(sourceDir() + "/examples/machines/intel-fs-bitmask.machine").value_or("");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"clamp=0..3000", "clamp=0..3000 delay=1"},
          {"clamp=0..2200", "clamp=0..2200 delay=1"},
          {"bytes=0000", "bytes=8000 delay=0.3"}}) {
        const size_t at = machine.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        machine.replace(at, from.size(), to);
    }
    const std::vector<Moment> moments = {
        {"fan 0 read-back", SIGINT, 0.8},
        {"fan 1 engagement", SIGINT, 1.5},
        {"fan 1 read-back", SIGINT, 2.0},
    };
    std::vector<SetRun> runs = signalled(machine, {"set", "60"}, moments);
    for (size_t i = 0; i < moments.size(); ++i) {
        SCOPED_TRACE(moments[i].name);
        EXPECT_EQ(runs[i].process->endingSignal(), SIGINT);
        // As soon as the set has exited, the mask reads as it was before it.
        const std::string diag = runs[i].machine->run({"diag"}).out;
        EXPECT_NE(diag.find("FS! : type='ui16' attr=0xd4 bytes=[80 00] value=32768.00\n"),
                  std::string::npos)
            << diag;
    }
}

}  // namespace
}  // namespace fanhelper::testing
