#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// The temperature in °C at which the daemon's thermal guard hands the fans
/// back: a whole number from 0 (none) to kMaxThermalCeiling.
inline constexpr std::string_view kThermalCeilingOption = "--thermal-ceiling";
inline constexpr int kDefaultThermalCeiling = 100;
inline constexpr int kMaxThermalCeiling = 150;

/// The first --thermal-ceiling of some arguments: whether it reads, and its
/// value when given.
struct ThermalCeilingArgument {
    bool valid = true;
    std::optional<int> ceiling;
};

/// Invalid when the option is the last argument or its value is not a whole
/// number from 0 to kMaxThermalCeiling; no ceiling when it is not given.
ThermalCeilingArgument thermalCeilingFromArguments(const std::vector<std::string>& arguments);

}  // namespace fanhelper
