// Wall time of `set 60` followed by `auto`, run as whole processes on the
// built-in default (Apple-silicon-style) machine and on the Intel-style
// example, beside the sum of the waits the fan protocol itself demands on
// exactly that path. The waits are measured by running the same operations
// in-process on the same machine text with a clock that records every sleep
// and advances at once, so the simulated delays play out identically.
//
// Usage: set_auto [ROUNDS]   (default 3; must run as root, set needs it)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/startup_spawn.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/fake_clock.h"

namespace {

using namespace fanhelper;
using namespace fanhelper::bench;

struct Waits {
    double set = 0;
    double automatic = 0;
};

Waits mandatedWaits(const std::string& machineText) {
    // Installed as the current clock while it lives.
    testing::FakeClock clock;
    auto transport = makeInMemoryMachine(machineText, "bench");
    if (!transport.ok()) {
        std::fprintf(stderr, "%s\n", transport.error().diagnostic().c_str());
        std::exit(1);
    }
    std::shared_ptr<SMC> smc = SMC::create(transport.value());
    if (!smc) {
        std::fprintf(stderr, "the in-memory machine does not open\n");
        std::exit(1);
    }
    std::vector<Fan> fans = discoverFans(*smc);
    Waits waits;
    auto set = performSet(*smc, fans, 60);
    waits.set = clock.totalSlept();
    clock.clearSleeps();
    auto automatic = performAuto(*smc, fans);
    waits.automatic = clock.totalSlept();
    if (!set.ok() || !automatic.ok()) {
        std::fprintf(stderr, "set or auto failed in-process: %s\n",
                     (!set.ok() ? set.error() : automatic.error()).message.c_str());
        std::exit(1);
    }
    return waits;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) {
        std::fprintf(stderr, "set_auto must run as root\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string helper = FANHELPER_BINARY;
    const std::string scratch = makeScratchDirectory();
    const struct {
        const char* name;
        std::string text;
    } machines[] = {
        {"default", defaultMachineText()},
        {"intel-2fan",
         readFile(std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/intel-2fan.machine")},
    };
    std::printf("%-25s %10s %10s %10s %8s\n", "machine  step", "wall s", "waits s", "own ms",
                "ratio");
    for (const auto& machine : machines) {
        const Waits waits = mandatedWaits(machine.text);
        double setWall = 0, autoWall = 0;
        for (int round = 0; round < rounds; ++round) {
            const std::string path = scratch + "/bench.machine";
            std::filesystem::remove(path);
            std::FILE* file = std::fopen(path.c_str(), "w");
            std::fputs(machine.text.c_str(), file);
            std::fclose(file);
            const std::vector<std::string> simulator{"TARNWICK_SMC_SIM=" + path};
            setWall += timedRun(helper, {"set", "60"}, simulator);
            autoWall += timedRun(helper, {"auto"}, simulator);
        }
        setWall /= rounds;
        autoWall /= rounds;
        const struct {
            const char* step;
            double wall;
            double waits;
        } rows[] = {
            {"set 60", setWall, waits.set},
            {"auto", autoWall, waits.automatic},
            {"set 60 + auto", setWall + autoWall, waits.set + waits.automatic},
        };
        for (const auto& row : rows) {
            std::printf("%-10s %-14s %10.3f %10.3f %10.1f", machine.name, row.step, row.wall,
                        row.waits, (row.wall - row.waits) * 1e3);
            // A path without protocol waits has no ratio; its own time is the figure.
            if (row.waits > 0) {
                std::printf(" %7.3fx\n", row.wall / row.waits);
            } else {
                std::printf(" %8s\n", "no waits");
            }
        }
    }
    std::printf("(mean of %d rounds; target: set 60 + auto within 1.05x of the waits)\n", rounds);
    std::filesystem::remove_all(scratch);
    return 0;
}
