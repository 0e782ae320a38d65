#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "smc/smc.h"

namespace fanhelper {

/// "n/a" for nothing, else printf("%.<decimals>f").
std::string formatValue(std::optional<double> value, int decimals = 1);

/// Lines joined by "\n", no trailing line feed.
std::string statusReport(SMC& smc, const std::vector<Fan>& fans);
std::string diagReport(SMC& smc, const std::vector<Fan>& fans);

}  // namespace fanhelper
