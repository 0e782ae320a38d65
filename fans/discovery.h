#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "smc/smc.h"

namespace fanhelper {

/// Discovery considers fan indices 0 to kMaxFans - 1.
inline constexpr int kMaxFans = 8;

/// The first key of `keys` whose key information the SMC answers, or that the
/// system refuses (a refused key exists: taking another spelling for it would
/// name a key the machine does not use); later keys are not queried.
std::optional<std::string> firstExisting(SMC& smc, const std::vector<std::string>& keys);

/// The machine's fans in increasing index order (at most kMaxFans, indices from 0),
/// possibly none. Never fails; never writes.
std::vector<Fan> discoverFans(SMC& smc);

}  // namespace fanhelper
