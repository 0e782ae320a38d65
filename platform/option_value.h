#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// The argument that follows the first occurrence of `option` in `arguments`;
/// nothing when the option is missing or is the last argument. Later
/// occurrences are never looked at, and the joined form "--option=value" is
/// not recognised.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::string_view option);

}  // namespace fanhelper
