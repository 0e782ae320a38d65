#include "cli/command_arguments.h"

#include <algorithm>

#include "platform/option_value.h"
#include "platform/text.h"

namespace fanhelper {

uint32_t allowedUIDFromArguments(const std::vector<std::string>& arguments) {
    std::optional<uint32_t> uid;
    if (auto value = optionValue(arguments, "--allowed-uid")) {
        uid = parseUInt32(*value);
    }
    return uid.value_or(kDefaultAllowedUID);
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
