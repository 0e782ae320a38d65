#pragma once

#include <string>
#include <vector>

#include "fans/fan.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// Drives every fan in manual mode to `percentValue` (clamped to 0..100) of its
/// range: plans all targets before any write, rolls engaged fans back on
/// failure. "OK fan_power=..% fans=N targets=a,brpm mode=manual" or a failure.
Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           double percentValue);

}  // namespace fanhelper
