#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "fans/sensors.h"
#include "smc/smc.h"

namespace fanhelper {

// Machine-readable reports: one JSON object on one line, without a line
// feed. Numbers are the decoded values, unrounded; a whole number prints
// without a fraction (1800, not 1800.0); a value that cannot be read, and one
// that is not a finite number, is null.

/// {"device":…,"fans":[{"index","rpm","min","max","mode","target","mode_key",
/// "target_key"},…],"ftst":…,"simulator":…}. Reads what the status report
/// reads, in the same order; "ftst" is null when Ftst is missing or
/// unreadable, "simulator" the machine file in use or null.
std::string statusJson(SMC& smc, const std::vector<Fan>& fans,
                       const std::optional<std::string>& simulatorFile);

/// {"sensors":[{"key","type","celsius"[,"left_out"][,"aggregate"]},…]}: every
/// reading, celsius null when it could not be read; "left_out": true on
/// those the text report leaves out, "aggregate": true on the die-wide
/// figures (isAggregate). ,"refused":["KEY",…] follows when the system
/// refused some sensor keys, and only then.
std::string sensorsJson(const std::vector<SensorReading>& readings,
                        const std::vector<std::string>& refused = {});

}  // namespace fanhelper
