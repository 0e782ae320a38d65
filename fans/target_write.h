#pragma once

#include "fans/fan.h"
#include "smc/smc.h"

namespace fanhelper {

/// Writes `rpm` into the fan's target key (10 attempts) and reads it back
/// until it is within 30 rpm (2.5 s). Throws FanFailure.
void writeTargetVerified(SMC& smc, const Fan& fan, double rpm);

}  // namespace fanhelper
