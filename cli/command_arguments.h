#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fans/fan_power.h"
#include "platform/result.h"

namespace fanhelper {

/// The user id `--print-daemon-plist` renders the job for: the number after
/// the first "--allowed-uid" when it reads as an unsigned 32-bit decimal,
/// otherwise kDefaultAllowedUID. Later occurrences are not looked at.
inline constexpr uint32_t kDefaultAllowedUID = 501;
uint32_t allowedUIDFromArguments(const std::vector<std::string>& arguments);

/// The percentage of `set` as given: the whole text as strtod reads it in the
/// C locale; nothing for text that is not one number (empty, leading white
/// space, trailing characters). Out-of-range values read as strtod gives them
/// (1e999 is infinity), so they clamp rather than fail.
std::optional<double> parsePercentArgument(const std::string& text);

/// Not-a-number and negatives become 0, values above 100 become 100.
double clampPercent(double percent);

/// The options that mean something after a command word; every other word
/// after the command is ignored.
inline constexpr std::string_view kFanOption = "--fan";
inline constexpr std::string_view kRpmOption = "--rpm";
inline constexpr std::string_view kJsonOption = "--json";
/// After --uninstall-daemon: the saved profiles go too.
inline constexpr std::string_view kPurgeOption = "--purge";

/// What `set` asks for, from the words after "set" in any order: "--fan N",
/// "--rpm R" and a percentage (the first word that is neither an option nor
/// an option's value). Only the first --fan and the first --rpm count; a
/// later one is ignored together with the word after it. With --rpm the
/// percentage is not looked for. On failure the error line, checked in this
/// order: "ERROR invalid_fan" (no value, or not a decimal 32-bit integer),
/// "ERROR invalid_rpm" (no value, or not a finite number),
/// "ERROR invalid_percent" (as parsePercentArgument).
Result<SetRequest, std::string_view> parseSetArguments(const std::vector<std::string>& arguments);

/// The fan the first "--fan N" after the command names, nothing without
/// --fan, or the error line "ERROR invalid_fan".
Result<std::optional<int>, std::string_view> parseFanOption(
    const std::vector<std::string>& arguments);

/// True when a word after the command is exactly `option`.
bool hasOption(const std::vector<std::string>& arguments, std::string_view option);

}  // namespace fanhelper
