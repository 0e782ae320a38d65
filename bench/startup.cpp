// Whole-process start-to-exit times of `selftest` and `status` on the built-in
// default simulated machine, beside a minimal C program started the same way
// in the same run, and the number of SMC exchanges `status` makes on each
// example machine.
//
// Usage: startup [ROUNDS] [OTHER_HELPER]   (default 300 rounds)
//
// With OTHER_HELPER (another build of the helper, e.g. the one before a
// change), its `selftest` and `status` run in the same interleaved rounds and
// are shown beside this build's, each against the same minimal C program.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/startup_spawn.h"

namespace {

using namespace fanhelper::bench;

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

int countLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
    const std::string helper = FANHELPER_BINARY;
    const std::string other = argc > 2 ? argv[2] : "";
    const std::string baseline = ownDirectory() + "/minimal_c";
    const std::string scratch = makeScratchDirectory();

    // The first run creates the default machine; every timed run then opens
    // the same existing file, as a user's repeated runs would.
    const std::string machine = scratch + "/default.machine";
    const std::vector<std::string> simulator{"TARNWICK_SMC_SIM=" + machine};
    timedRun(helper, {"status"}, simulator);

    std::vector<double> baselineTimes, usageTimes, selftestTimes, statusTimes;
    std::vector<double> otherSelftestTimes, otherStatusTimes;
    for (int warmUp = 0; warmUp < 10; ++warmUp) {
        timedRun(baseline, {}, {});
        timedRun(helper, {"selftest"}, simulator);
    }
    // Interleaved so that a change in machine load affects all alike, and
    // each round starts one further along, so that none always runs first or
    // right after the same other: a run is measurably quicker or slower for
    // what ran just before it.
    struct Measured {
        const std::string& program;
        std::vector<std::string> arguments;
        int expectedStatus;
        std::vector<double>* times;
    };
    std::vector<Measured> each{{baseline, {}, 0, &baselineTimes},
                               {helper, {}, 64, &usageTimes},
                               {helper, {"selftest"}, 0, &selftestTimes},
                               {helper, {"status"}, 0, &statusTimes}};
    if (!other.empty()) {
        each.push_back({other, {"selftest"}, 0, &otherSelftestTimes});
        each.push_back({other, {"status"}, 0, &otherStatusTimes});
    }
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < each.size(); ++i) {
            const Measured& next = each[(i + static_cast<size_t>(round)) % each.size()];
            next.times->push_back(
                timedRun(next.program, next.arguments, simulator, next.expectedStatus));
        }
    }
    const double c = median(baselineTimes);
    const double usage = median(usageTimes);
    const double selftest = median(selftestTimes);
    const double status = median(statusTimes);
    std::printf("start-to-exit, median of %d runs each:\n", rounds);
    std::printf("  minimal C program     %8.3f ms\n", c * 1e3);
    // The usage path opens no SMC: it shows what the C++ runtime alone costs.
    std::printf("  usage line (no SMC)   %8.3f ms   %.2fx\n", usage * 1e3, usage / c);
    std::printf("  selftest              %8.3f ms   %.2fx  (target 1.03x)\n", selftest * 1e3,
                selftest / c);
    std::printf("  status (default)      %8.3f ms   %.2fx  (target 1.12x)\n", status * 1e3,
                status / c);
    if (!other.empty()) {
        const double otherSelftest = median(otherSelftestTimes);
        const double otherStatus = median(otherStatusTimes);
        std::printf("  other selftest        %8.3f ms   %.2fx  (%s)\n", otherSelftest * 1e3,
                    otherSelftest / c, other.c_str());
        std::printf("  other status          %8.3f ms   %.2fx\n", otherStatus * 1e3,
                    otherStatus / c);
    }

    std::printf("parameter-block exchanges of one `status`:\n");
    const std::string examples = std::string(FANHELPER_SOURCE_DIR) + "/examples/machines";
    std::vector<std::filesystem::path> machines;
    for (const auto& entry : std::filesystem::directory_iterator(examples)) {
        if (entry.path().extension() == ".machine") {
            machines.push_back(entry.path());
        }
    }
    std::sort(machines.begin(), machines.end());
    for (const auto& example : machines) {
        const std::string copy = scratch + "/" + example.filename().string();
        const std::string trace = copy + ".trace";
        copyFile(example, copy);
        timedRun(helper, {"status"},
                 {"TARNWICK_SMC_SIM=" + copy, "TARNWICK_SMC_SIM_TRACE=" + trace});
        std::printf("  %-28s %4d\n", example.filename().c_str(), countLines(readFile(trace)));
    }
    std::filesystem::remove_all(scratch);
    return 0;
}
