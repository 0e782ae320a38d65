/*
 * Reads the thermal ceiling from an argument list; the first occurrence of the option decides, and
 * its absence leaves the ceiling unset instead of filling in the default.
 */
#include "protocol/thermal_ceiling.h"

#include <algorithm>

#include "platform/text.h"

namespace fanhelper {

ThermalCeilingArgument thermalCeilingFromArguments(const std::vector<std::string>& arguments) {
    const auto option = std::find(arguments.begin(), arguments.end(), kThermalCeilingOption);
    if (option == arguments.end()) {
        return {};
    }
    if (option + 1 == arguments.end()) {
        return {false, std::nullopt};
    }
    const std::optional<uint32_t> value = parseUInt32(*(option + 1));
    // Compared unsigned, before the cast to int: 150 passes and 151 does not, while 0 is kept as a
    // given value.
    if (!value || *value > static_cast<uint32_t>(kMaxThermalCeiling)) {
        return {false, std::nullopt};
    }
    return {true, static_cast<int>(*value)};
}

}  // namespace fanhelper
