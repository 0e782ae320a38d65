/*
 * Translates sampled modes and guards to words and back, using an enumerator's value as its
 * position in a table of names.
 */
#include "history/history_sample.h"

#include <array>

namespace fanhelper {
namespace {

// The order must be that of SampledMode and SampledGuard: "manual" at position 2 is
// SampledMode::manual. A new enumerator needs its word at the same place.
constexpr std::array<std::string_view, 4> kModeNames = {"unknown", "automatic", "manual", "system"};
constexpr std::array<std::string_view, 3> kGuardNames = {"none", "thermal", "ceiling"};

}  // namespace

std::string_view sampledModeName(SampledMode mode) {
    // at throws std::out_of_range for a value beyond the table, which a cast from a raw byte could
    // produce.
    return kModeNames.at(static_cast<size_t>(mode));
}

std::optional<SampledMode> sampledModeNamed(std::string_view word) {
    for (size_t i = 0; i < kModeNames.size(); ++i) {
        if (kModeNames[i] == word) {
            return static_cast<SampledMode>(i);
        }
    }
    return std::nullopt;
}

std::string_view sampledGuardName(SampledGuard guard) {
    return kGuardNames.at(static_cast<size_t>(guard));
}

std::optional<SampledGuard> sampledGuardNamed(std::string_view word) {
    for (size_t i = 0; i < kGuardNames.size(); ++i) {
        if (kGuardNames[i] == word) {
            return static_cast<SampledGuard>(i);
        }
    }
    return std::nullopt;
}

}  // namespace fanhelper
