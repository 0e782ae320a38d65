// Signals sent to a slow set of the built binary: whenever they arrive, the
// fans end automatic and Ftst released, and the process ends by the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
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

TEST(InterruptedSet, FansEndAutomaticAndFtstReleasedWheneverTheSignalArrives) {
    FANHELPER_REQUIRE_ROOT();
    struct Moment {
        const char* name;
        int signal;
        double afterSeconds;
    };
    const Moment moments[] = {
        {"fan 0 plain write", SIGINT, 0.4},
        {"fan 0 unlock pause", SIGTERM, 2.6},
        {"fan 0 unlocked attempts", SIGHUP, 4.5},
        {"fan 1 engagement", SIGINT, 5.6},
    };
    struct Run {
        std::unique_ptr<MachineCopy> machine;
        std::unique_ptr<BackgroundProcess> process;
    };
    // All runs at once, each on its own machine, so the test takes one set's
    // time.
    std::vector<Run> runs;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < std::size(moments); ++i) {
        Run run;
        run.machine = std::make_unique<MachineCopy>(MachineCopy::ofText(slowMachine()));
        ProcessOptions options;
        options.env = {"TARNWICK_SMC_SIM=" + run.machine->path()};
        run.process = std::make_unique<BackgroundProcess>(
            helperBinary(), std::vector<std::string>{"set", "60"}, options);
        runs.push_back(std::move(run));
    }
    for (size_t i = 0; i < std::size(moments); ++i) {
        std::this_thread::sleep_until(start +
                                      std::chrono::duration<double>(moments[i].afterSeconds));
        kill(runs[i].process->pid(), moments[i].signal);
    }
    for (Run& run : runs) {
        run.process->waitExit(30);
    }
    // Mode changes show 1.5 s after their write on fan 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    for (size_t i = 0; i < std::size(moments); ++i) {
        SCOPED_TRACE(moments[i].name);
        BackgroundProcess& process = *runs[i].process;
        EXPECT_EQ(process.endingSignal(), moments[i].signal);
        EXPECT_EQ(process.stderrText(),
                  "tarnwick-fanhelper: set interrupted, fans returned to automatic\n");
        EXPECT_EQ(process.stdoutText(), "");
        const ProcessResult status = runs[i].machine->run({"status"});
        EXPECT_EQ(modesOf(status.out), "mode=0 mode=0 ftst=0\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
