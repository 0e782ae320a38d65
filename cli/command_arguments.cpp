#include "cli/command_arguments.h"

#include <algorithm>

#include "cli/cli_messages.h"
#include "daemon/server/request_parsing.h"
#include "platform/option_value.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

/// One option as found after the command: absent, given without a value
/// (it was the last word), or given with the word after it.
struct OptionWord {
    bool given = false;
    std::optional<std::string> value;
};

/// The words after the command, split into the first occurrence of each of
/// `options` and the first word that is neither an option nor its value.
struct CommandWords {
    std::vector<OptionWord> options;
    std::optional<std::string> firstOther;
};

CommandWords splitWords(const std::vector<std::string>& arguments,
                        const std::vector<std::string_view>& options) {
    CommandWords words{std::vector<OptionWord>(options.size()), std::nullopt};
    for (size_t i = 1; i < arguments.size(); ++i) {
        auto known = std::find(options.begin(), options.end(), arguments[i]);
        if (known == options.end()) {
            if (!words.firstOther) {
                words.firstOther = arguments[i];
            }
            continue;
        }
        OptionWord& option = words.options[static_cast<size_t>(known - options.begin())];
        std::optional<std::string> value;
        if (i + 1 < arguments.size()) {
            value = arguments[++i];
        }
        if (!option.given) {
            option = OptionWord{true, value};
        }
    }
    return words;
}

Result<std::optional<int>, std::string_view> fanFrom(const OptionWord& option) {
    if (!option.given) {
        return std::optional<int>();
    }
    std::optional<int> index = option.value ? parseFanIndex(*option.value) : std::nullopt;
    if (!index) {
        return cli_messages::kInvalidFan;
    }
    return std::optional<int>(*index);
}

}  // namespace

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

Result<SetRequest, std::string_view> parseSetArguments(const std::vector<std::string>& arguments) {
    const CommandWords words = splitWords(arguments, {kFanOption, kRpmOption});
    SetRequest request;
    auto fan = fanFrom(words.options[0]);
    if (!fan.ok()) {
        return fan.error();
    }
    request.fan = fan.value();

    const OptionWord& rpm = words.options[1];
    if (rpm.given) {
        // The daemon's SETRPM reads its speed the same way.
        std::optional<double> value = rpm.value ? parseRpm(*rpm.value) : std::nullopt;
        if (!value) {
            return cli_messages::kInvalidRpm;
        }
        request.rpm = value;
        return request;
    }
    std::optional<double> percent =
        words.firstOther ? parsePercentArgument(*words.firstOther) : std::nullopt;
    if (!percent) {
        return cli_messages::kInvalidPercent;
    }
    request.percent = clampPercent(*percent);
    return request;
}

Result<std::optional<int>, std::string_view> parseFanOption(
    const std::vector<std::string>& arguments) {
    return fanFrom(splitWords(arguments, {kFanOption}).options[0]);
}

bool hasOption(const std::vector<std::string>& arguments, std::string_view option) {
    return arguments.size() > 1 &&
           std::find(arguments.begin() + 1, arguments.end(), option) != arguments.end();
}

double clampPercent(double percent) {
    // Written as "not >= 0" so that NaN, which compares false both ways, lands on 0.
    if (!(percent >= 0)) {
        return 0;
    }
    return std::min(percent, 100.0);
}

}  // namespace fanhelper
