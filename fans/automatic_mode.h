#pragma once

#include <string>
#include <vector>

#include "fans/fan.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// Returns every fan to automatic control, unlocking with Ftst where needed,
/// and releases Ftst after the last fan. "OK fans=automatic" or a failure.
Result<std::string, FanFailure> performAuto(SMC& smc, const std::vector<Fan>& fans);

/// Writes 0 into every fan's mode key (5 attempts each), ignoring outcomes.
void bestEffortAuto(SMC& smc, const std::vector<Fan>& fans);

}  // namespace fanhelper
