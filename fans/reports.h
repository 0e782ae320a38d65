#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "smc/smc.h"

namespace fanhelper {

/// "n/a" for nothing, else printf("%.<decimals>f").
std::string formatValue(std::optional<double> value, int decimals = 1);

/// The device the reports name: the simulated machine's model, else the host's.
std::string deviceName(SMC& smc);

/// The number `key` reads, or nothing when there is no such key (a fan
/// without limit keys), which is then not read at all.
std::optional<double> readOptional(SMC& smc, const std::optional<std::string>& key);

/// Lines joined by "\n", no trailing line feed.
std::string statusReport(SMC& smc, const std::vector<Fan>& fans);
std::string diagReport(SMC& smc, const std::vector<Fan>& fans);

}  // namespace fanhelper
