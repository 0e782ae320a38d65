#pragma once

#include <string>

namespace fanhelper {

/// Runs "/usr/bin/pmset -a lowpowermode 1|0": "OK lowpower=1|0", or
/// "ERROR lowpower_failed " + pmset's trimmed output or the start error.
std::string setLowPowerMode(bool on);

}  // namespace fanhelper
