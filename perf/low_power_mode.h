#pragma once

#include <string>

namespace fanhelper {

/// Runs "/usr/bin/pmset -a lowpowermode 1|0": "OK lowpower=1|0", or
/// "ERROR lowpower_failed " + pmset's trimmed output (inner line breaks shown
/// as " | ") or the start error.
std::string setLowPowerMode(bool on);

/// The same with the program at `pmsetPath`.
std::string setLowPowerMode(bool on, const std::string& pmsetPath);

}  // namespace fanhelper
