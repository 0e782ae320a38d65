#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// The words of one request: trimmed with trimWhitespace, then split at space,
/// tab and line feed. A line feed right after a carriage return does not
/// split ("STATUS\r\nDIAG" is one word). Runs of separators give no empty
/// words.
std::vector<std::string> tokenize(std::string_view request);

/// The process ids of `PERF ON`: none with exactly two words; otherwise the
/// third word split at commas, each piece read as a strict signed 32-bit
/// decimal. Empty and unreadable pieces are skipped; order and duplicates
/// stay. Words after the third are ignored.
std::vector<int32_t> parsePidList(const std::vector<std::string>& tokens);

/// The percentage of `SET`: the whole word read as strtod reads it in the C
/// locale; nothing when any character is left or the value is out of range.
std::optional<double> parsePercent(std::string_view token);

/// The speed of `SETRPM` and of `set --rpm`, read as the percentage of `SET`
/// is; infinities, not-a-number and sizes above 100000 rpm (either sign) are
/// no speed.
std::optional<double> parseRpm(std::string_view token);

/// The fan index of `SETFAN`, `SETRPM` and `AUTOFAN`: a strict signed 32-bit
/// decimal. Whether a fan has that index is the fan control's to say.
std::optional<int> parseFanIndex(std::string_view token);

}  // namespace fanhelper
