// Exchanges and wall time of finding the temperature sensors on the
// 2,000-key example machine, through the file-backed simulator that the
// command line and the daemon use (which looks at the file on every
// exchange), beside the in-memory machine: the first walk of the key table,
// and a second look that reads only the kept list of sensor keys.
//
// Usage: sensors_scan [ROUNDS]   (default 5)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fans/sensors.h"
#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/counting_transport.h"

namespace {

using namespace fanhelper;
using fanhelper::testing::CountingTransport;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

void measure(const char* label, std::shared_ptr<SmcTransport> machine, int rounds) {
    auto counter = std::make_shared<CountingTransport>(std::move(machine));
    auto smc = SMC::create(counter);
    if (!smc) {
        std::fprintf(stderr, "cannot open the machine\n");
        std::exit(1);
    }
    double firstMs = 0;
    double secondMs = 0;
    long firstExchanges = 0;
    long secondExchanges = 0;
    size_t sensors = 0;
    for (int round = 0; round < rounds; ++round) {
        counter->exchanges = 0;
        auto start = std::chrono::steady_clock::now();
        auto scan = scanSensors(*smc);
        firstMs += millisecondsSince(start);
        firstExchanges = counter->exchanges;
        if (!scan) {
            std::fprintf(stderr, "scan failed: %s\n", scan.error().description().c_str());
            std::exit(1);
        }
        sensors = scan.value().keys.size();
        counter->exchanges = 0;
        start = std::chrono::steady_clock::now();
        auto readings = readSensors(*smc, scan.value().keys);
        secondMs += millisecondsSince(start);
        secondExchanges = counter->exchanges;
    }
    std::printf(
        "%-9s sensor keys=%zu  first walk: %ld exchanges %.2f ms  "
        "second look: %ld exchanges %.2f ms\n",
        label, sensors, firstExchanges, firstMs / rounds, secondExchanges, secondMs / rounds);
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    std::string source =
        std::string(FANHELPER_SOURCE_DIR) + "/examples/machines/apple-silicon-2000keys.machine";
    std::ifstream in(source);
    std::ostringstream text;
    text << in.rdbuf();

    auto dir = std::filesystem::temp_directory_path() /
               ("sensors_scan." + std::to_string(static_cast<long>(getpid())));
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(source, dir / "m.machine");
    auto file = openMachineFile((dir / "m.machine").string());
    auto memory = makeInMemoryMachine(text.str());
    if (!file || !memory) {
        std::fprintf(stderr, "cannot read %s\n", source.c_str());
        return 1;
    }
    std::printf("apple-silicon-2000keys.machine, mean of %d rounds\n", rounds);
    measure("file", std::move(file).value(), rounds);
    measure("in-memory", std::move(memory).value(), rounds);
    std::filesystem::remove_all(dir);
    return 0;
}
