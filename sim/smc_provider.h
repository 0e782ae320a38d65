#pragma once

#include <memory>
#include <optional>
#include <string>

#include "smc/smc.h"

namespace fanhelper {

/// Opens the SMC the way the command line and the daemon do: the simulated
/// machine named by TARNWICK_SMC_SIM when that variable is set and not empty
/// (and the build honours it), otherwise the platform's transport. Nothing
/// when no SMC can be opened; a machine file that cannot be used also writes
/// one diagnostic line to standard error first.
std::shared_ptr<SMC> openSMC();

/// The machine file openSMC() opens instead of the platform's SMC (the value
/// of TARNWICK_SMC_SIM when it is set, not empty and honoured), or nothing.
std::optional<std::string> simulatorMachineFile();

}  // namespace fanhelper
