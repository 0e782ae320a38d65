#pragma once

#include <string_view>

namespace fanhelper::ProtocolReply {

// The fixed replies of the daemon protocol; companion apps match them exactly.
inline constexpr std::string_view emptyRequest = "ERROR empty_request";
inline constexpr std::string_view invalidPerf = "ERROR invalid_perf";
inline constexpr std::string_view invalidLowPower = "ERROR invalid_lowpower";
inline constexpr std::string_view smcUnavailable = "ERROR smc_unavailable";
inline constexpr std::string_view invalidPercent = "ERROR invalid_percent";
inline constexpr std::string_view unknownCommand = "ERROR unknown_command";

/// Followed by the number of processes restored.
inline constexpr std::string_view perfOffPrefix = "OK perf_off restored=";
/// In front of a flattened report and of a fan failure's message.
inline constexpr std::string_view okPrefix = "OK ";
inline constexpr std::string_view errorPrefix = "ERROR ";
/// A reply that begins with this word is a rejection (case-sensitive).
inline constexpr std::string_view errorWord = "ERROR";
/// Stands for each line feed of a multi-line report.
inline constexpr std::string_view lineJoin = " | ";

}  // namespace fanhelper::ProtocolReply
