/*
 * Finds an option by exact match and copies out the argument after it.
 */
#include "platform/option_value.h"

#include <algorithm>

namespace fanhelper {

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       std::string_view option) {
    auto it = std::find(arguments.begin(), arguments.end(), option);
    // The end test must come first, since std::next on end is undefined.
    if (it == arguments.end() || std::next(it) == arguments.end()) {
        return std::nullopt;
    }
    return *std::next(it);
}

}  // namespace fanhelper
