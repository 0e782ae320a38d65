#include "sim/smc_provider.h"
#include "platform/print_error.h"

#include <cstdlib>
#include <string>

#include "sim/exchange_trace.h"
#include "sim/simulated_machine.h"

#ifndef FANHELPER_SIMULATOR
#define FANHELPER_SIMULATOR 0
#endif

namespace fanhelper {

namespace {

constexpr bool kSimulatorHonoured = FANHELPER_SIMULATOR == 1;
constexpr const char* kMachineVariable = "TARNWICK_SMC_SIM";
constexpr const char* kTraceVariable = "TARNWICK_SMC_SIM_TRACE";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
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
    if (std::optional<std::string> machinePath = simulatorMachineFile()) {
        auto machine = openMachineFile(*machinePath);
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
    std::shared_ptr<SmcTransport> platform = makePlatformTransport();
    return platform ? SMC::create(std::move(platform)) : nullptr;
}

}  // namespace fanhelper
