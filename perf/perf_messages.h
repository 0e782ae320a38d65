#pragma once

#include <string_view>

// The reply texts of performance mode and low-power mode, as peers see them.
namespace fanhelper::perf_messages {

inline constexpr std::string_view kPerfOnLowered = "OK perf_on lowered=";
inline constexpr std::string_view kPerfOnPids = " pids=";
/// The state file could not be read, written or removed: performance mode
/// is as it was before the request (PERF ON), or still on (PERF OFF).
inline constexpr std::string_view kPerfStateFailed = "ERROR perf_state_failed";
inline constexpr std::string_view kLowPowerOk = "OK lowpower=";
inline constexpr std::string_view kLowPowerFailed = "ERROR lowpower_failed ";
/// pmset took the setting but does not list it as asked: a Mac without low
/// power mode.
inline constexpr std::string_view kLowPowerUnsupported = "ERROR lowpower_failed unsupported";

}  // namespace fanhelper::perf_messages
