/*
 * Turns an unusable fan choice into a failure; an empty result means go on.
 */
#include "fans/fan_choice.h"

#include "fans/fan_messages.h"

namespace fanhelper {

std::optional<FanFailure> refuseFanChoice(const std::vector<Fan>& fans, std::optional<int> fan) {
    if (fans.empty()) {
        return FanFailure{fan_messages::kNoFan};
    }
    // Matches Fan::index, not the position in the list.
    if (fan && !findFan(fans, *fan)) {
        return FanFailure{fan_messages::noSuchFan(*fan)};
    }
    return std::nullopt;
}

}  // namespace fanhelper
