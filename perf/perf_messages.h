#pragma once

#include <string_view>

// The reply texts of performance mode and low-power mode, as peers see them.
namespace fanhelper::PerfMessage {

inline constexpr std::string_view perfOnLowered = "OK perf_on lowered=";
inline constexpr std::string_view perfOnPids = " pids=";
inline constexpr std::string_view lowPowerOk = "OK lowpower=";
inline constexpr std::string_view lowPowerFailed = "ERROR lowpower_failed ";
/// What a line break inside pmset's output becomes in the one-line reply.
inline constexpr std::string_view lineBreak = " | ";

}  // namespace fanhelper::PerfMessage
