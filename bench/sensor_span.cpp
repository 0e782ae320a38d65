// Exchanges and wall time of finding the temperature sensors by binary search
// for the span of T keys, beside a walk of the whole key table, in the same
// run, on the 2,000- and 3,800-key example machines. Both run through the
// file-backed simulator the command line opens. The target for the span
// search is 2 log2(keys) + the span + two per sensor + a constant.
//
// Usage: sensor_span [ROUNDS]   (default 5)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fans/sensors.h"
#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/counting_transport.h"

namespace {

using namespace fanhelper;
using fanhelper::testing::CountingTransport;

struct Figures {
    long exchanges = 0;
    double milliseconds = 0;
    size_t sensors = 0;
};

using Scan = Result<SensorScan, SMCError> (*)(SMC&);

Figures measure(SMC& smc, CountingTransport& counter, Scan scan, int rounds) {
    Figures figures;
    for (int round = 0; round < rounds; ++round) {
        counter.exchanges = 0;
        const auto start = std::chrono::steady_clock::now();
        auto found = scan(smc);
        figures.milliseconds +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (!found) {
            std::fprintf(stderr, "scan failed: %s\n", found.error().description().c_str());
            std::exit(1);
        }
        figures.exchanges = counter.exchanges;
        figures.sensors = found.value().keys.size();
    }
    figures.milliseconds /= rounds;
    return figures;
}

bool measureMachine(const std::string& name, const std::filesystem::path& dir, int rounds) {
    const std::string source = std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/" + name;
    const std::filesystem::path copy = dir / name;
    std::filesystem::copy_file(source, copy);
    auto file = openMachineFile(copy.string());
    if (!file) {
        std::fprintf(stderr, "%s\n", file.error().diagnostic().c_str());
        return false;
    }
    auto counter = std::make_shared<CountingTransport>(std::move(file).value());
    auto smc = SMC::create(counter);
    if (!smc) {
        std::fprintf(stderr, "cannot open %s\n", name.c_str());
        return false;
    }
    const uint32_t keys = smc->keyCount().value();
    // The span: every key beginning with T, sensors or not.
    uint32_t span = 0;
    for (uint32_t index = 0; index < keys; ++index) {
        span += (smc->keyCodeAt(index).value() >> 24) == 'T';
    }
    const Figures search = measure(*smc, *counter, scanSensors, rounds);
    const Figures walk = measure(*smc, *counter, scanSensorsByFullWalk, rounds);
    const double target = 2 * std::log2(keys) + span + 2.0 * search.sensors;
    std::printf("%s: %u keys, span %u, %zu sensor keys\n", name.c_str(), keys, span,
                search.sensors);
    std::printf("  span search: %5ld exchanges %8.2f ms  (target %.1f + a constant)\n",
                search.exchanges, search.milliseconds, target);
    std::printf("  full walk:   %5ld exchanges %8.2f ms\n", walk.exchanges, walk.milliseconds);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("sensor_span." + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(dir);
    std::printf("mean wall time of %d rounds, file-backed simulator\n", rounds);
    bool ok = true;
    for (const char* name : {"apple-silicon-2000keys.machine", "apple-silicon-3800keys.machine"}) {
        ok = measureMachine(name, dir, rounds) && ok;
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
