#include "fans/discovery.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "fans/fan_keys.h"
#include "smc/codecs.h"

namespace fanhelper {
namespace {

// The number of fans the SMC reports, rounded halves away from zero; nothing
// when FNum cannot be read or decoded. Only a floating-point FNum can hold a
// value that is not finite or that does not fit a signed 64-bit count; such a
// value says nothing about the fans, so it is treated like a missing FNum
// (probe every index, no fallback) instead of being converted, which would be
// undefined behaviour.
std::optional<int64_t> reportedFanCount(SMC& smc) {
    auto value = smc.read(fan_keys::kFanCountKey);
    if (!value) {
        return std::nullopt;
    }
    auto number = decodeNumber(value.value().type, value.value().bytes);
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    double rounded = std::round(*number);
    // 2^63 is exactly representable; every double below it converts safely.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(rounded >= -kLimit && rounded < kLimit)) {
        return std::nullopt;
    }
    return static_cast<int64_t>(rounded);
}

std::string fanKey(int index, const char* suffix) {
    return "F" + std::to_string(index) + suffix;
}

std::optional<std::string> findRole(SMC& smc, int index, const char* first, const char* second) {
    return firstExisting(smc, {fanKey(index, first), fanKey(index, second)});
}

// Probes all five roles of fan `index`, in role order, every role queried.
// `modeKeyFound` tells whether the mode key was found or only named.
std::optional<Fan> probeFan(SMC& smc, int index, bool& modeKeyFound) {
    auto actual = findRole(smc, index, "Ac", "ac");
    auto target = findRole(smc, index, "Tg", "tg");
    auto mode = findRole(smc, index, "Md", "md");
    auto lowest = findRole(smc, index, "Mn", "mn");
    auto highest = findRole(smc, index, "Mx", "mx");
    // Lowest and highest speed keys alone do not make a fan.
    if (!actual && !target && !mode) {
        return std::nullopt;
    }
    modeKeyFound = mode.has_value();
    Fan fan;
    fan.index = index;
    fan.actualKey = actual.value_or(fanKey(index, "Ac"));
    fan.targetKey = target.value_or(fanKey(index, "Tg"));
    fan.modeKey = mode.value_or(fanKey(index, "Md"));
    fan.minKey = lowest;
    fan.maxKey = highest;
    return fan;
}

Fan untestedFan(int index) {
    Fan fan;
    fan.index = index;
    fan.actualKey = fanKey(index, "Ac");
    fan.targetKey = fanKey(index, "Tg");
    fan.modeKey = fanKey(index, "Md");
    fan.minKey = fanKey(index, "Mn");
    fan.maxKey = fanKey(index, "Mx");
    return fan;
}

}  // namespace

std::optional<std::string> firstExisting(SMC& smc, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        auto info = smc.info(key);
        if (info || info.error().kind == SMCError::Kind::refused) {
            return key;
        }
    }
    return std::nullopt;
}

std::vector<Fan> discoverFans(SMC& smc) {
    const std::optional<int64_t> reported = reportedFanCount(smc);
    // A machine that says it has no fan is taken at its word once fan 0 has
    // no measured speed either, instead of probing eight indices for nothing;
    // one without a fan count is probed in full.
    if (reported && *reported < 1 && !findRole(smc, 0, "Ac", "ac")) {
        return {};
    }
    const int64_t count = reported.value_or(0);
    const int limit = count >= 1 ? static_cast<int>(std::min<int64_t>(count, kMaxFans)) : kMaxFans;
    std::vector<Fan> fans;
    bool anyModeKey = false;
    for (int index = 0; index < limit; ++index) {
        bool modeKeyFound = false;
        if (auto fan = probeFan(smc, index, modeKeyFound)) {
            fans.push_back(std::move(*fan));
            anyModeKey = anyModeKey || modeKeyFound;
        }
    }
    // Some Intel Macs have no mode key at all and force fans through their
    // bits of FS! instead. Asked only then, so a machine with mode keys is
    // probed exactly as before.
    if (!fans.empty() && !anyModeKey && smc.exists(fan_keys::kForceBitmaskKey)) {
        for (Fan& fan : fans) {
            fan.modeKey = fan_keys::kForceBitmaskKey;
            fan.modeRoute = ModeRoute::forceBitmask;
        }
    }
    if (count < 1 || !fans.empty()) {
        return fans;
    }
    // The SMC reports fans but none of their keys answer: keep records with
    // the usual names so that reports show them and fan control fails on
    // their keys instead of claiming there is no fan.
    for (int index = 0; index < limit; ++index) {
        fans.push_back(untestedFan(index));
    }
    return fans;
}

}  // namespace fanhelper
