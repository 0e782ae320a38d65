#include "fans/json_reports.h"

#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fans/fan_keys.h"
#include "fans/mode_access.h"
#include "fans/reports.h"

namespace fanhelper {
namespace {

// Keys keep the order they are added in, which is the documented order.
using Json = nlohmann::ordered_json;

// Whole numbers this large still print exactly as integers.
constexpr double kLargestExactInteger = 9007199254740992.0;  // 2^53

Json number(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return nullptr;
    }
    double whole = 0;
    if (std::modf(*value, &whole) == 0 && std::fabs(whole) <= kLargestExactInteger) {
        return static_cast<int64_t>(whole);
    }
    return *value;
}

Json text(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

std::string oneLine(const Json& object) {
    // Replacing bytes that are not UTF-8 keeps a strange model name from
    // turning a report into an exception.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string statusJson(SMC& smc, const std::vector<Fan>& fans,
                       const std::optional<std::string>& simulatorFile) {
    Json report = Json::object();
    report["device"] = deviceName(smc);
    Json list = Json::array();
    for (const Fan& fan : fans) {
        Json entry = Json::object();
        entry["index"] = fan.index;
        entry["rpm"] = number(smc.readNumber(fan.actualKey));
        entry["min"] = number(readOptional(smc, fan.minKey));
        entry["max"] = number(readOptional(smc, fan.maxKey));
        entry["mode"] = number(readMode(smc, fan));
        entry["target"] = number(smc.readNumber(fan.targetKey));
        entry["mode_key"] = fan.modeKey;
        entry["target_key"] = fan.targetKey;
        list.push_back(std::move(entry));
    }
    report["fans"] = std::move(list);
    const std::string unlockKey = fan_keys::kUnlockKey;
    report["ftst"] = smc.info(unlockKey) ? number(smc.readNumber(unlockKey)) : Json(nullptr);
    report["simulator"] = text(simulatorFile);
    return oneLine(report);
}

std::string sensorsJson(const std::vector<SensorReading>& readings,
                        const std::vector<std::string>& refused) {
    Json list = Json::array();
    for (const SensorReading& reading : readings) {
        Json entry = Json::object();
        entry["key"] = reading.key;
        entry["type"] = reading.type;
        entry["celsius"] = number(reading.celsius);
        // Marks, not fields: present only where they hold, so an entry
        // without them is a sensor the text shows.
        if (isLeftOut(reading)) {
            entry["left_out"] = true;
        }
        if (isAggregate(reading.key)) {
            entry["aggregate"] = true;
        }
        list.push_back(std::move(entry));
    }
    Json report = Json::object();
    report["sensors"] = std::move(list);
    if (!refused.empty()) {
        report["refused"] = refused;
    }
    return oneLine(report);
}

}  // namespace fanhelper
