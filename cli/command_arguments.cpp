#include "cli/command_arguments.h"

#include <algorithm>

#include "platform/text.h"

namespace fanhelper {

uint32_t allowedUIDFromArguments(const std::vector<std::string>& arguments) {
    auto option = std::find(arguments.begin(), arguments.end(), "--allowed-uid");
    if (option == arguments.end() || std::next(option) == arguments.end()) {
        return kDefaultAllowedUID;
    }
    return parseUInt32(*std::next(option)).value_or(kDefaultAllowedUID);
}

std::optional<double> parsePercentArgument(const std::string& text) {
    return parseDouble(text, /*rejectRangeError=*/false);
}

double clampPercent(double percent) {
    // Written as "not >= 0" so that NaN, which compares false both ways, lands on 0.
    if (!(percent >= 0)) {
        return 0;
    }
    return std::min(percent, 100.0);
}

}  // namespace fanhelper
