#include "fans/sensors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "fans/fan_messages.h"
#include "smc/codecs.h"

namespace fanhelper {
namespace {

constexpr char kSensorPrefix = 'T';
// Codes compare as their four characters do, the first in the high byte: the
// keys beginning with "T" are those from "T\0\0\0" up to, not including,
// "U\0\0\0".
constexpr uint32_t kFirstSensorCode = static_cast<uint32_t>(kSensorPrefix) << 24;
constexpr uint32_t kPastSensorCodes = static_cast<uint32_t>(kSensorPrefix + 1) << 24;

constexpr double kLowestCelsius = 15;
constexpr double kHighestCelsius = 125;

constexpr std::array<const char*, 2> kAggregateKeys = {"TCMb", "TCMz"};

// Zero bytes enough for the longest layout fill every one the codecs know,
// so this asks only whether the type is one of them.
bool isNumericType(const std::string& type) {
    return decodeNumber(type, Bytes(kLongestNumberSize, 0)).has_value();
}

bool isSensorCode(uint32_t code) {
    return code >= kFirstSensorCode && code < kPastSensorCodes;
}

// Reads one key whose name begins with "T" and keeps it when its type is
// numeric. The read names the key's type as well, so a sensor costs no
// separate key-information exchange unless the read fails. A key whose type
// neither exchange gives is kept apart, to be asked again.
void collectSensor(SMC& smc, const std::string& key, SensorScan& scan) {
    SensorReading reading{key, "", std::nullopt};
    auto value = smc.read(key);
    if (value) {
        reading.type = value.value().type;
        reading.celsius = decodeNumber(reading.type, value.value().bytes);
    } else if (value.error().kind == SMCError::Kind::refused) {
        // Withheld from root too (its information or its value): asking
        // again would be refused again.
        scan.refused.push_back(key);
        return;
    } else if (auto type = smc.typeName(key)) {
        reading.type = *type;
    } else {
        scan.untyped.push_back(key);
        return;
    }
    if (isNumericType(reading.type)) {
        scan.keys.push_back({reading.key, reading.type});
        scan.readings.push_back(std::move(reading));
    }
}

bool byKey(const SensorReading& a, const SensorReading& b) {
    return a.key < b.key;
}

// A sound SMC's table is sorted already; the reports' order should not
// depend on that.
void sortByKey(SensorScan& scan) {
    std::stable_sort(scan.readings.begin(), scan.readings.end(), byKey);
    std::stable_sort(scan.keys.begin(), scan.keys.end(),
                     [](const SensorKey& a, const SensorKey& b) { return a.key < b.key; });
    std::sort(scan.untyped.begin(), scan.untyped.end());
    std::sort(scan.refused.begin(), scan.refused.end());
}

// The key table as far as it has been read: each index is asked once, and
// every code read is kept to check the order against.
class TableReader {
  public:
    TableReader(SMC& smc, uint32_t count) : smc_(smc), count_(count) {}

    uint32_t count() const { return count_; }

    Result<uint32_t, SMCError> codeAt(uint32_t index) {
        if (auto known = codes_.find(index); known != codes_.end()) {
            return known->second;
        }
        auto code = smc_.keyCodeAt(index);
        if (code) {
            codes_.emplace(index, code.value());
        }
        return code;
    }

    /// The first index whose code is at least `code`, by binary search as
    /// if the table were sorted; one exchange per new probe.
    Result<uint32_t, SMCError> firstIndexAtLeast(uint32_t code) {
        uint32_t low = 0;
        uint32_t high = count_;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            auto probe = codeAt(middle);
            if (!probe) {
                return probe.error();
            }
            if (probe.value() < code) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }

    /// True when every code read so far rises with its index, and the sensor
    /// codes among them are exactly those at indices in [begin, end).
    bool agreesWithSortedSpan(uint32_t begin, uint32_t end) const {
        std::optional<uint32_t> previous;
        for (const auto& [index, code] : codes_) {
            if ((previous && code <= *previous) ||
                isSensorCode(code) != (index >= begin && index < end)) {
                return false;
            }
            previous = code;
        }
        return true;
    }

  private:
    SMC& smc_;
    uint32_t count_;
    std::map<uint32_t, uint32_t> codes_;
};

// The keys of the sensor span, found by binary search, or nothing when a key
// read shows the table out of order. The key on either side of the span is
// read too: a sensor key sitting just outside it is a sign of disorder the
// search alone would not see. A disorder no key read shows goes unnoticed:
// finding it would take the full walk this search is there to spare.
Result<std::optional<std::vector<std::string>>, SMCError> sensorSpan(TableReader& table) {
    auto begin = table.firstIndexAtLeast(kFirstSensorCode);
    if (!begin) {
        return begin.error();
    }
    auto end = table.firstIndexAtLeast(kPastSensorCodes);
    if (!end) {
        return end.error();
    }
    const uint32_t first = begin.value() > 0 ? begin.value() - 1 : 0;
    const uint32_t stop = end.value() < table.count() ? end.value() + 1 : table.count();
    std::vector<std::string> keys;
    for (uint32_t index = first; index < stop; ++index) {
        auto code = table.codeAt(index);
        if (!code) {
            return code.error();
        }
        if (index >= begin.value() && index < end.value()) {
            keys.push_back(stringFromCode(code.value()));
        }
    }
    if (!table.agreesWithSortedSpan(begin.value(), end.value())) {
        return std::optional<std::vector<std::string>>();
    }
    return std::optional<std::vector<std::string>>(std::move(keys));
}

}  // namespace

bool isPlausibleTemperature(double celsius) {
    return std::isfinite(celsius) && celsius >= kLowestCelsius && celsius <= kHighestCelsius;
}

bool isLeftOut(const SensorReading& reading) {
    return !reading.celsius || !isPlausibleTemperature(*reading.celsius);
}

bool isAggregate(const std::string& key) {
    return std::find(kAggregateKeys.begin(), kAggregateKeys.end(), key) != kAggregateKeys.end();
}

Result<SensorScan, SMCError> scanSensors(SMC& smc) {
    auto count = smc.keyCount();
    if (!count) {
        return count.error();
    }
    TableReader table(smc, count.value());
    auto span = sensorSpan(table);
    if (!span) {
        return span.error();
    }
    if (!span.value()) {
        // The table is out of order, so the span may hold only some of the
        // sensors: only a walk of every key finds them all.
        return scanSensorsByFullWalk(smc);
    }
    return lookAtSensorKeys(smc, *span.value());
}

Result<SensorScan, SMCError> scanSensorsByFullWalk(SMC& smc) {
    auto count = smc.keyCount();
    if (!count) {
        return count.error();
    }
    std::vector<std::string> keys;
    for (uint32_t index = 0; index < count.value(); ++index) {
        auto code = smc.keyCodeAt(index);
        if (!code) {
            return code.error();
        }
        if (isSensorCode(code.value())) {
            keys.push_back(stringFromCode(code.value()));
        }
    }
    return lookAtSensorKeys(smc, keys);
}

SensorScan lookAtSensorKeys(SMC& smc, const std::vector<std::string>& keys) {
    SensorScan scan;
    for (const std::string& key : keys) {
        collectSensor(smc, key, scan);
    }
    sortByKey(scan);
    return scan;
}

std::vector<SensorReading> readSensors(SMC& smc, const std::vector<SensorKey>& keys) {
    std::vector<SensorReading> readings;
    readings.reserve(keys.size());
    for (const SensorKey& sensor : keys) {
        SensorReading reading{sensor.key, sensor.type, std::nullopt};
        if (auto value = smc.read(sensor.key)) {
            reading.celsius = decodeNumber(value.value().type, value.value().bytes);
        }
        readings.push_back(std::move(reading));
    }
    return readings;
}

std::string sensorsReport(const std::vector<SensorReading>& readings,
                          const std::vector<std::string>& refused) {
    std::vector<std::string> lines;
    for (const SensorReading& reading : readings) {
        if (!isLeftOut(reading)) {
            lines.push_back(fan_messages::sensorLine(
                reading.key, fan_messages::fixedDecimals(*reading.celsius, 1), reading.type));
        }
    }
    std::string text = fan_messages::sensorsHeader(lines.size());
    for (const std::string& line : lines) {
        text += '\n';
        text += line;
    }
    if (!refused.empty()) {
        text += '\n';
        text += fan_messages::sensorsRefused(refused.size());
    }
    return text;
}

}  // namespace fanhelper
