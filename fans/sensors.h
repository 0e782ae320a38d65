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

/// Whether the text report shows a reading: from 15 °C up to 125 °C, both
/// included. Left out, though the key is a sensor:
/// - readings under 15 °C. A running Mac is never that cold inside, but its
///   SMC reports such values where there is no measurement: power-gated
///   clusters give single-digit sentinels, parked cores about 1.5 °C, dead
///   or absent sensors 0 (sp78's -128 is its "no reading");
/// - readings above 125 °C, the top of the rated junction range of the chips
///   in these machines: a saturated or garbage value (sp78 tops out at
///   127.99), which is also what an integer-typed key reported
///   little-endian reads as (see scanSensors);
/// - not-a-number and infinities.
bool isPlausibleTemperature(double celsius);

/// True when the text report leaves `reading` out: unreadable, or not a
/// plausible temperature at this look. The verdict is the reading's, not the
/// key's: a power-gated sensor is shown again once it wakes.
bool isLeftOut(const SensorReading& reading);

/// True for the chip-independent figures Apple silicon computes over the die
/// (TCMb its average, TCMz its maximum), which an app may show as the one
/// CPU temperature on any chip.
bool isAggregate(const std::string& key);

/// The sensor keys of a machine with the readings taken while finding them.
struct SensorScan {
    std::vector<SensorKey> keys;          // sorted by key
    std::vector<SensorReading> readings;  // one per key, in the same order
    /// The keys beginning with "T" whose type neither a read nor key
    /// information gave (every exchange about them failed), sorted: they may
    /// be sensors, and are worth asking again.
    std::vector<std::string> untyped;
    /// The keys beginning with "T" that the system refuses to read or to
    /// describe even to root, sorted: the scan goes on past them and the
    /// reports count them. They are not asked again.
    std::vector<std::string> refused;
};

/// Finds the sensor keys through the SMC's key table, which a sound SMC keeps
/// sorted by code: #KEY (two exchanges), a binary search for the first key
/// beginning with "T" and for the first one after them (one exchange per
/// probe), one exchange per index of that span and of the key on either side
/// of it, and a read (two exchanges) of each key in the span; a key whose
/// read fails costs one more exchange to learn its type. When a key read
/// during the walk shows the table out of order, the whole table is walked
/// instead (scanSensorsByFullWalk). A failure of #KEY or of any index ends
/// the scan with that error: a table walked in part could silently miss
/// sensors.
///
/// Values are decoded as their type says, so an integer-typed temperature
/// (ui8, ui16, ui32) is read big-endian as on Intel. Some Apple-silicon
/// integer keys are reported little-endian; a temperature so reported reads
/// as hundreds or more and is left out of the text, never shown wrong.
Result<SensorScan, SMCError> scanSensors(SMC& smc);

/// The same keys found by walking the whole table: #KEY, one exchange per
/// index, and a read of each key whose name begins with "T".
Result<SensorScan, SMCError> scanSensorsByFullWalk(SMC& smc);

/// Looks at each of `keys` (names beginning with "T") as a scan does: a read
/// (two exchanges), and key information when the read fails. The result
/// holds the sensors among them and those whose type is still unknown.
SensorScan lookAtSensorKeys(SMC& smc, const std::vector<std::string>& keys);

/// Reads every key of `keys` afresh, in order: two exchanges each.
std::vector<SensorReading> readSensors(SMC& smc, const std::vector<SensorKey>& keys);

/// "sensors=<count>" and then "<KEY>: celsius=<one decimal> type='<type>'"
/// for each reading not left out, in the readings' order (aggregates among
/// the others, by key), and "refused=<n>" last when the system refused n
/// keys; lines joined by "\n", no trailing line feed.
std::string sensorsReport(const std::vector<SensorReading>& readings,
                          const std::vector<std::string>& refused = {});

}  // namespace fanhelper
