#pragma once

#include <string>

#include "platform/child_process.h"

namespace fanhelper {

/// Runs "/usr/bin/pmset -a lowpowermode 1|0", then "/usr/bin/pmset -g" to see
/// that it took: "OK lowpower=1|0" when the settings in use list lowpowermode
/// with the value asked for, "ERROR lowpower_failed unsupported" when they do
/// not (a Mac without low power mode changes nothing and still exits 0), or,
/// when either run fails, "ERROR lowpower_failed " + its trimmed output (inner
/// line breaks shown as " | ") or the start error.
std::string setLowPowerMode(bool on);

/// The same with the program at `pmsetPath`; `stopper` (may be none) can
/// kill the pmset that runs.
std::string setLowPowerMode(bool on, const std::string& pmsetPath, ChildStopper* stopper = nullptr);
/// The same with /usr/bin/pmset, which `stopper` can kill.
std::string setLowPowerMode(bool on, ChildStopper* stopper);

}  // namespace fanhelper
