#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// A key that may hold a temperature: its name begins with "T" and its type
/// is one the codecs decode. A machine's keys do not change while it runs, so
/// a caller may keep a list of these and read it again and again.
struct SensorKey {
    std::string key;
    std::string type;  // as key information names it, trailing blanks kept

    bool operator==(const SensorKey&) const = default;
};

/// One look at a sensor key. `celsius` is nothing when the read failed or its
/// bytes do not decode.
struct SensorReading {
    std::string key;
    std::string type;
    std::optional<double> celsius;

    bool operator==(const SensorReading&) const = default;
};

/// A reading counts as a temperature when it lies above 0 °C and at most at
/// 125 °C. Dead or absent sensors read 0 (or sp78's -128, its "no reading"),
/// and nothing in a running Mac is at or below freezing; 125 °C is the top of
/// the rated junction range of the chips in these machines, so anything above
/// is a saturated or garbage value (sp78 tops out at 127.99). Not-a-number and
/// infinities are never temperatures.
bool isPlausibleTemperature(double celsius);

/// The sensor keys of a machine with the readings taken while finding them.
struct SensorScan {
    std::vector<SensorKey> keys;          // sorted by key
    std::vector<SensorReading> readings;  // one per key, in the same order
};

/// Walks the SMC's whole key table once: #KEY (two exchanges), one exchange
/// per index, and a read (two exchanges) of each key whose name begins with
/// "T"; a T key whose read fails costs one more exchange to learn its type.
/// A failure of #KEY or of any index ends the walk with that error: a table
/// walked in part could silently miss sensors.
Result<SensorScan, SMCError> scanSensors(SMC& smc);

/// Reads every key of `keys` afresh, in order: two exchanges each.
std::vector<SensorReading> readSensors(SMC& smc, const std::vector<SensorKey>& keys);

/// "sensors=<count>" and then "<KEY>: celsius=<one decimal> type='<type>'"
/// for each reading that is a plausible temperature, in the readings' order;
/// lines joined by "\n", no trailing line feed.
std::string sensorsReport(const std::vector<SensorReading>& readings);

}  // namespace fanhelper
