#include "fans/sensors.h"

#include <algorithm>
#include <cmath>

#include "fans/fan_messages.h"
#include "smc/codecs.h"

namespace fanhelper {
namespace {

constexpr char kSensorPrefix = 'T';
constexpr double kLowestCelsius = 0;  // excluded
constexpr double kHighestCelsius = 125;

// Four zero bytes fill every layout the codecs know, so this asks only
// whether the type is one of them.
bool isNumericType(const std::string& type) {
    return decodeNumber(type, Bytes(4, 0)).has_value();
}

}  // namespace

bool isPlausibleTemperature(double celsius) {
    return std::isfinite(celsius) && celsius > kLowestCelsius && celsius <= kHighestCelsius;
}

Result<SensorScan, SMCError> scanSensors(SMC& smc) {
    auto count = smc.keyCount();
    if (!count) {
        return count.error();
    }
    std::vector<SensorReading> found;
    for (uint32_t index = 0; index < count.value(); ++index) {
        auto code = smc.keyCodeAt(index);
        if (!code) {
            return code.error();
        }
        std::string key = stringFromCode(code.value());
        if (key.empty() || key[0] != kSensorPrefix) {
            continue;
        }
        // The read names the key's type as well, so a sensor costs no
        // separate key-information exchange unless the read fails.
        SensorReading reading{key, "", std::nullopt};
        if (auto value = smc.read(key)) {
            reading.type = value.value().type;
            reading.celsius = decodeNumber(reading.type, value.value().bytes);
        } else if (auto type = smc.typeName(key)) {
            reading.type = *type;
        } else {
            continue;
        }
        if (isNumericType(reading.type)) {
            found.push_back(std::move(reading));
        }
    }
    // A sound SMC's table is sorted already; the reports' order should not
    // depend on that.
    std::stable_sort(found.begin(), found.end(),
                     [](const SensorReading& a, const SensorReading& b) { return a.key < b.key; });
    SensorScan scan;
    for (const SensorReading& reading : found) {
        scan.keys.push_back({reading.key, reading.type});
    }
    scan.readings = std::move(found);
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

std::string sensorsReport(const std::vector<SensorReading>& readings) {
    std::vector<std::string> lines;
    for (const SensorReading& reading : readings) {
        if (reading.celsius && isPlausibleTemperature(*reading.celsius)) {
            lines.push_back(fan_messages::sensorLine(
                reading.key, fan_messages::fixedDecimals(*reading.celsius, 1), reading.type));
        }
    }
    std::string text = fan_messages::sensorsHeader(lines.size());
    for (const std::string& line : lines) {
        text += '\n';
        text += line;
    }
    return text;
}

}  // namespace fanhelper
