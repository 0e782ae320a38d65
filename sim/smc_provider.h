#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/power_events.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// Opens the SMC the way the command line and the daemon do: the simulated
/// machine named by TARNWICK_SMC_SIM when that variable is set and not empty
/// (and the build honours it), otherwise the platform's transport. Nothing
/// when no SMC can be opened; a machine file that cannot be used also writes
/// one diagnostic line to standard error first.
std::shared_ptr<SMC> openSMC();

/// The sleep and wake notices the daemon hears: the simulator's FIFO named
/// by TARNWICK_SMC_SIM_POWER when that variable is set and not empty (and
/// the build honours the simulator), otherwise the platform's (nothing where
/// it has none). A FIFO that cannot be used ends with its diagnostic as the
/// error, so the daemon does not start deaf to the notices it was told of.
Result<std::unique_ptr<PowerEvents>, std::string> openPowerEvents();

/// How long the thermal guard waits for calm before it lets go, in seconds,
/// when TARNWICK_SMC_SIM_THERMAL_CALM gives it as a whole number (a test
/// setting of the simulator's; nothing on a build without it).
std::optional<double> simulatedThermalCalm();

/// Whether this build honours TARNWICK_SMC_SIM (FANHELPER_SIMULATOR on).
bool simulatorBuiltIn();

/// Whether openSMC() found nothing to open only because TARNWICK_SMC_SIM
/// names no machine on a build whose one SMC is the simulator's (it
/// honours the variable, and the platform has no SMC of its own).
bool onlyASimulatedMachineCouldServe();

/// The machine file openSMC() opens instead of the platform's SMC (the value
/// of TARNWICK_SMC_SIM when it is set, not empty and honoured), or nothing.
std::optional<std::string> simulatorMachineFile();

}  // namespace fanhelper
