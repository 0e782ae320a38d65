#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {

/// How a fan is switched between manual and automatic mode.
enum class ModeRoute {
    /// Its own mode key (F<n>Md or F<n>md) holds 1 for manual, 0 for automatic.
    ownKey,
    /// Intel Macs without mode keys: bit n of the FS! bitmask forces fan n to
    /// manual while it is set. `modeKey` is then "FS! ".
    forceBitmask,
};

/// One fan and the names of its SMC keys.
struct Fan {
    int index = 0;
    std::string actualKey;
    std::string targetKey;
    std::string modeKey;
    std::optional<std::string> minKey;
    std::optional<std::string> maxKey;
    ModeRoute modeRoute = ModeRoute::ownKey;

    bool operator==(const Fan&) const = default;
};

/// The fan of `fans` whose index is `index`, or nullptr.
inline const Fan* findFan(const std::vector<Fan>& fans, int index) {
    for (const Fan& fan : fans) {
        if (fan.index == index) {
            return &fan;
        }
    }
    return nullptr;
}

/// The failure of a fan-control operation. `message` is what follows "ERROR "
/// when it is shown, e.g. "unlock_failed fan=0 detail=root_required".
struct FanFailure {
    std::string message;

    bool operator==(const FanFailure&) const = default;
};

}  // namespace fanhelper
