#pragma once

#include <string_view>

#include "platform/shared_words.h"

namespace fanhelper::protocol_messages {

// The fixed replies of the daemon protocol; companion apps match them exactly.
inline constexpr std::string_view kEmptyRequest = "ERROR empty_request";
inline constexpr std::string_view kInvalidPerf = "ERROR invalid_perf";
inline constexpr std::string_view kInvalidLowPower = "ERROR invalid_lowpower";
inline constexpr std::string_view kSmcUnavailable =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kSmcUnavailable>;
inline constexpr std::string_view kInvalidPercent =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidPercent>;
inline constexpr std::string_view kInvalidFan =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidFan>;
inline constexpr std::string_view kInvalidRpm =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidRpm>;
inline constexpr std::string_view kUnknownCommand = "ERROR unknown_command";
/// A fan command that was still waiting when a newer one for all of its fans
/// came.
inline constexpr std::string_view kSuperseded = "ERROR superseded";
/// A command that was still waiting when the daemon was told to stop.
inline constexpr std::string_view kShuttingDown = "ERROR shutting_down";

/// Followed by the number of processes restored.
inline constexpr std::string_view kPerfOffPrefix = "OK perf_off restored=";
/// In front of a flattened report and of a fan failure's message.
inline constexpr std::string_view kOkPrefix = shared_words::kOkPrefix;
inline constexpr std::string_view kErrorPrefix = shared_words::kErrorPrefix;
/// A reply that begins with this word is a rejection (case-sensitive).
inline constexpr std::string_view kErrorWord = shared_words::kErrorWord;

}  // namespace fanhelper::protocol_messages
