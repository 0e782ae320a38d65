#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace fanhelper
