// The CPU of the daemon's history sampling, one sample every 5 s, on the
// two-fan example machine with ten sensors in memory, beside the look the
// daemon makes every 5 s anyway (the guard's reading of the sensors and one
// held fan's mode, target and speed), measured in the same run. A sample
// takes the look's readings as they are and reads only the fans the look did
// not (mode and speed), then packs them into the ring; without a guard
// reading it reads the sensors itself. The goal is at most 0.05 % of a core.
// The simulator's exchanges are cheaper than a Mac's, so the exchanges per
// sample are printed too.
//
// Usage: history_sampling [SAMPLES]   (default 20000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "daemon/curves/sensor_key_cache.h"
#include "daemon/thermal_guard.h"
#include "fans/discovery.h"
#include "fans/mode_access.h"
#include "history/history_ring.h"
#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/counting_transport.h"

namespace {

using namespace fanhelper;
using Clock = std::chrono::steady_clock;

struct Figures {
    double microseconds = 0;
    double exchanges = 0;
};

template <typename Work>
Figures measure(fanhelper::testing::CountingTransport& counter, int rounds, const Work& work) {
    counter.exchanges = 0;
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        work(round);
    }
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return {micros / rounds, static_cast<double>(counter.exchanges) / rounds};
}

double shareOfCore(double microseconds) {
    return microseconds / (kSamplePeriod * 1e6) * 100;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
    std::ifstream file(std::string(FANHELPER_SOURCE_DIR) +
                       "/examples/machines/apple-silicon-2fan.machine");
    std::stringstream text;
    text << file.rdbuf();
    auto machine = makeInMemoryMachine(text.str());
    if (!machine) {
        std::fprintf(stderr, "%s\n", machine.error().diagnostic().c_str());
        return 1;
    }
    auto counter = std::make_shared<fanhelper::testing::CountingTransport>(machine.value());
    auto smc = SMC::create(counter);
    if (!smc) {
        std::fprintf(stderr, "cannot open the machine\n");
        return 1;
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    SensorKeyCache sensorKeys;
    (void)sensorKeys.readings(*smc);  // the walk, once, as at the daemon's first look

    // The look: the guard's sensors, and fan 0 held.
    std::vector<SensorReading> readings;
    const Figures look = measure(*counter, rounds, [&](int) {
        readings = sensorKeys.readings(*smc).value();
        (void)hottestCpuOrGpu(readings);
        (void)readMode(*smc, fans[0]);
        (void)smc->readNumber(fans[0].targetKey);
        (void)smc->readNumber(fans[0].actualKey);
    });

    HistoryRing ring;
    auto sample = [&](int round, bool readSensors) {
        HistorySample kept;
        kept.time = 1766130000 + static_cast<int64_t>(round) * kSamplePeriod;
        if (readSensors) {
            readings = sensorKeys.readings(*smc).value();
        }
        std::optional<double> cpu;
        std::optional<double> gpu;
        for (const SensorReading& reading : readings) {
            if (!isCpuOrGpuSensor(reading.key) || !reading.celsius) {
                continue;
            }
            std::optional<double>& hottest = reading.key[1] == 'g' ? gpu : cpu;
            if (!hottest || *reading.celsius > *hottest) {
                hottest = reading.celsius;
            }
        }
        kept.cpu = cpu;
        kept.gpu = gpu;
        for (const Fan& fan : fans) {
            FanSample one;
            if (fan.index == 0) {
                one.mode = SampledMode::manual;  // the look read it
                one.rpm = 3000;
                one.target = 3000;
                one.owner = "request";
            } else {
                one.mode = readMode(*smc, fan) ? SampledMode::automatic : SampledMode::unknown;
                one.rpm = smc->readNumber(fan.actualKey);
            }
            kept.fans.push_back(std::move(one));
        }
        ring.add(kept);
    };
    const Figures shared = measure(*counter, rounds, [&](int round) { sample(round, false); });
    const Figures alone = measure(*counter, rounds, [&](int round) { sample(round, true); });

    std::printf("%d rounds on apple-silicon-2fan (2 fans, %zu sensors)\n", rounds, readings.size());
    std::printf("the 5 s look (baseline):       %7.2f us %5.1f exchanges  %.5f %% of a core\n",
                look.microseconds, look.exchanges, shareOfCore(look.microseconds));
    std::printf("a sample, the look's readings: %7.2f us %5.1f exchanges  %.5f %% of a core\n",
                shared.microseconds, shared.exchanges, shareOfCore(shared.microseconds));
    std::printf("a sample reading the sensors:  %7.2f us %5.1f exchanges  %.5f %% of a core\n",
                alone.microseconds, alone.exchanges, shareOfCore(alone.microseconds));
    std::printf("ratio sample/look: %.3f (shared), %.3f (alone); goal 0.05 %% of a core\n",
                shared.microseconds / look.microseconds, alone.microseconds / look.microseconds);
    return 0;
}
