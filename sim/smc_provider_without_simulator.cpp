// openSMC() in a build without the simulator (FANHELPER_SIMULATOR off, a Mac
// release): no environment variable can lead the program to a machine file,
// and this is the only file of sim/ such a build compiles.
#include "sim/smc_provider.h"

namespace fanhelper {

std::optional<std::string> simulatorMachineFile() {
    return std::nullopt;
}

bool simulatorBuiltIn() {
    return false;
}

bool onlyASimulatedMachineCouldServe() {
    return false;
}

std::shared_ptr<SMC> openSMC() {
    std::shared_ptr<SmcTransport> platform = makePlatformTransport();
    return platform ? SMC::create(std::move(platform)) : nullptr;
}

// Only the platform tells of sleep and wake: TARNWICK_SMC_SIM_POWER is the
// simulator's.
Result<std::unique_ptr<PowerEvents>, std::string> openPowerEvents() {
    return platformPowerEvents();
}

std::optional<double> simulatedThermalCalm() {
    return std::nullopt;
}

}  // namespace fanhelper
