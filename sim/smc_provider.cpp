/*
 * Chooses between the simulator and the platform, once for the SMC and once for the power notices.
 * The build flag decides first whether the environment counts at all, then a variable that is not
 * empty selects the simulator. That choice is final: when the simulated source cannot be opened,
 * the caller gets null or the error, and the platform is not tried.
 */
#include "sim/smc_provider.h"
#include "platform/print_error.h"

#include <cstdlib>
#include <string>

#include "sim/exchange_trace.h"
#include "sim/power_fifo.h"
#include "sim/simulated_machine.h"

#ifndef FANHELPER_SIMULATOR
#define FANHELPER_SIMULATOR 0
#endif

namespace fanhelper {

namespace {

// Only the value 1 turns the simulator on; a flag defined as 2 would leave it off.
constexpr bool kSimulatorHonoured = FANHELPER_SIMULATOR == 1;
[[maybe_unused]] constexpr const char* kMachineVariable = "TARNWICK_SMC_SIM";
[[maybe_unused]] constexpr const char* kTraceVariable = "TARNWICK_SMC_SIM_TRACE";
[[maybe_unused]] constexpr const char* kPowerVariable = "TARNWICK_SMC_SIM_POWER";

[[maybe_unused]] std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // A std::string cannot be made from a null pointer, so an unset variable becomes the empty
    // string and counts the same as one set to nothing.
    return value == nullptr ? std::string() : std::string(value);
}

// Only referenced when the build honours the variable; otherwise neither it
// nor the machine-file code it reaches is linked into the program.
[[maybe_unused]] std::shared_ptr<SMC> openSimulatedSMC(const std::string& machinePath) {
    auto machine = openMachineFile(machinePath);
    if (!machine) {
        printDiagnostic(machine.error().diagnostic());
        return nullptr;
    }
    std::shared_ptr<SmcTransport> transport = std::move(machine).value();
    if (std::string tracePath = environment(kTraceVariable); !tracePath.empty()) {
        // The trace is put around the transport before the SMC is created, so the SMC is built on
        // what traceExchanges() returns.
        transport = traceExchanges(std::move(transport), tracePath);
    }
    return SMC::create(std::move(transport));
}

}  // namespace

std::optional<std::string> simulatorMachineFile() {
    std::string machinePath = kSimulatorHonoured ? environment(kMachineVariable) : std::string();
    if (machinePath.empty()) {
        return std::nullopt;
    }
    return machinePath;
}

std::shared_ptr<SMC> openSMC() {
    if constexpr (kSimulatorHonoured) {
        if (std::optional<std::string> machinePath = simulatorMachineFile()) {
            return openSimulatedSMC(*machinePath);
        }
    }
    std::shared_ptr<SmcTransport> platform = makePlatformTransport();
    return platform ? SMC::create(std::move(platform)) : nullptr;
}

Result<std::unique_ptr<PowerEvents>, std::string> openPowerEvents() {
    if constexpr (kSimulatorHonoured) {
        if (std::string fifoPath = environment(kPowerVariable); !fifoPath.empty()) {
            return openPowerFifo(fifoPath);
        }
    }
    return platformPowerEvents();
}

}  // namespace fanhelper
