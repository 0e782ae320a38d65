/*
 * Translates between a fan's mode as a number and the SMC key that holds it. A key of the fan's
 * own carries the number unchanged, while a shared mask gives each fan one bit. Reads go through
 * readModeOutcome and writes through writeModes, for which a single fan is a group of one. Several
 * fans must first be split by groupsByModeKey, because writeModes takes the route and the key from
 * the group's first fan alone.
 */
#include "fans/mode_access.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fans/fan_modes.h"
#include "smc/codecs.h"

namespace fanhelper {
namespace {

namespace modes = fan_modes;

// FS! is a ui16; a reading that is no whole number in 0..65535 is no mask.
std::optional<uint32_t> asMask(double number) {
    // NaN fails both comparisons, so the negated range test rejects it too. The test must precede
    // the cast, which is undefined for a double outside the target's range.
    if (!(number >= 0 && number <= 0xffff) || std::floor(number) != number) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(number);
}

uint32_t bitOf(const Fan& fan) {
    // Fan 0 has the lowest bit and fan 2 the value 4; the shift needs an index from 0 to 31.
    return uint32_t{1} << fan.index;
}

}  // namespace

std::optional<double> readMode(SMC& smc, const Fan& fan) {
    auto mode = readModeOutcome(smc, fan);
    return mode ? std::optional<double>(mode.value()) : std::nullopt;
}

Result<double, SMCError> readModeOutcome(SMC& smc, const Fan& fan) {
    auto value = smc.read(fan.modeKey);
    if (!value) {
        return value.error();
    }
    auto number = decodeNumber(value.value().type, value.value().bytes);
    if (!number) {
        return SMCError::badData(fan.modeKey);
    }
    if (fan.modeRoute == ModeRoute::ownKey) {
        return *number;
    }
    auto mask = asMask(*number);
    if (!mask) {
        return SMCError::badData(fan.modeKey);
    }
    // A mask of 5 reads as manual for fans 0 and 2 and as automatic for fan 1.
    return (*mask & bitOf(fan)) != 0 ? modes::kManualMode : modes::kAutomaticMode;
}

Result<void, SMCError> writeMode(SMC& smc, const Fan& fan, double mode) {
    return writeModes(smc, {fan}, mode);
}

std::vector<std::vector<Fan>> groupsByModeKey(const std::vector<Fan>& fans) {
    std::vector<std::vector<Fan>> groups;
    for (const Fan& fan : fans) {
        auto shared =
            std::find_if(groups.begin(), groups.end(), [&](const std::vector<Fan>& group) {
                // Both fans must be on the bitmask route: own-key fans stay apart even if their
                // keys were equal, since a shared write would carry one number for both.
                return fan.modeRoute == ModeRoute::forceBitmask &&
                       group.front().modeRoute == ModeRoute::forceBitmask &&
                       group.front().modeKey == fan.modeKey;
            });
        if (shared == groups.end()) {
            groups.push_back({fan});
        } else {
            shared->push_back(fan);
        }
    }
    return groups;
}

Result<void, SMCError> writeModes(SMC& smc, const std::vector<Fan>& group, double mode) {
    if (group.empty()) {
        return {};
    }
    const Fan& first = group.front();
    if (first.modeRoute == ModeRoute::ownKey) {
        return smc.write(first.modeKey, mode);
    }
    // Read-modify-write: the other bits force other fans, which may be held
    // manual by an earlier set of one fan.
    auto value = smc.read(first.modeKey);
    if (!value) {
        return value.error();
    }
    auto number = decodeNumber(value.value().type, value.value().bytes);
    auto mask = number ? asMask(*number) : std::nullopt;
    if (!mask) {
        // An undecodable mask ends the write here, before anything is sent; guessing 0 would
        // release every other fan.
        return SMCError::unexpectedType(value.value().type, first.modeKey);
    }
    uint32_t bits = 0;
    for (const Fan& fan : group) {
        bits |= bitOf(fan);
    }
    // With a mask of 1 and fans 1 and 2 in the group, bits is 6: manual writes 7, and automatic
    // from 7 writes 1 again.
    const uint32_t written = modes::isManualMode(mode) ? (*mask | bits) : (*mask & ~bits);
    return smc.write(first.modeKey, written);
}

std::string modeKeyText(const Fan& fan) {
    std::string text = fan.modeKey;
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace fanhelper
