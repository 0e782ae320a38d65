// openSMC() in a build that honours TARNWICK_SMC_SIM (FANHELPER_SIMULATOR on).
// A build without the simulator compiles smc_provider_without_simulator.cpp
// instead, and none of the machine-file code at all.
#include "platform/print_error.h"
#include "platform/text.h"
#include "sim/smc_provider.h"

#include <cstdlib>
#include <string>

#include "sim/exchange_trace.h"
#include "sim/power_fifo.h"
#include "sim/simulated_machine.h"

namespace fanhelper {

namespace {

constexpr const char* kMachineVariable = "TARNWICK_SMC_SIM";
constexpr const char* kTraceVariable = "TARNWICK_SMC_SIM_TRACE";
constexpr const char* kPowerVariable = "TARNWICK_SMC_SIM_POWER";
constexpr const char* kThermalCalmVariable = "TARNWICK_SMC_SIM_THERMAL_CALM";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty come back alike, so callers that look for a path need only test empty().
    return value == nullptr ? std::string() : std::string(value);
}

// Null means the machine file could not be used. openSMC() hands that on as it is, so a bad
// simulator path does not open the platform's SMC instead.
std::shared_ptr<SMC> openSimulatedSMC(const std::string& machinePath) {
    auto machine = openMachineFile(machinePath);
    if (!machine) {
        printDiagnostic(machine.error().diagnostic());
        return nullptr;
    }
    std::shared_ptr<SmcTransport> transport = std::move(machine).value();
    if (std::string tracePath = environment(kTraceVariable); !tracePath.empty()) {
        transport = traceExchanges(std::move(transport), tracePath);
    }
    return SMC::create(std::move(transport));
}

}  // namespace

// The environment is read anew on each call; nothing is cached between calls.
std::optional<std::string> simulatorMachineFile() {
    std::string machinePath = environment(kMachineVariable);
    if (machinePath.empty()) {
        return std::nullopt;
    }
    return machinePath;
}

bool simulatorBuiltIn() {
    return true;
}

bool onlyASimulatedMachineCouldServe() {
    // The variable is tested first, so a platform transport is made only when no machine is named,
    // and the one made for this test is dropped at once.
    return !simulatorMachineFile() && makePlatformTransport() == nullptr;
}

std::shared_ptr<SMC> openSMC() {
    if (std::optional<std::string> machinePath = simulatorMachineFile()) {
        return openSimulatedSMC(*machinePath);
    }
    std::shared_ptr<SmcTransport> platform = makePlatformTransport();
    return platform ? SMC::create(std::move(platform)) : nullptr;
}

Result<std::unique_ptr<PowerEvents>, std::string> openPowerEvents() {
    if (std::string fifoPath = environment(kPowerVariable); !fifoPath.empty()) {
        // A FIFO that cannot be used returns its error from here, without falling back to the
        // platform's notices.
        return openPowerFifo(fifoPath);
    }
    return platformPowerEvents();
}

// A whole number such as 90 comes back as 90.0; the conversion is exact, since a double holds
// every 32-bit integer. Text that parseUInt32() rejects gives nothing.
std::optional<double> simulatedThermalCalm() {
    const std::optional<uint32_t> seconds = parseUInt32(environment(kThermalCalmVariable));
    return seconds ? std::optional<double>(*seconds) : std::nullopt;
}

}  // namespace fanhelper
