#pragma once

#include <string_view>

#include "platform/shared_words.h"

/// Every text the command-line role shows to its user, in one place.
namespace fanhelper::cli_messages {

inline constexpr std::string_view kUsage =
    "Usage: tarnwick-fanhelper status | set <0..100> | auto | diag | selftest | "
    "--install-daemon --allowed-uid UID | --uninstall-daemon";

inline constexpr std::string_view kErrorPrefix = shared_words::kErrorPrefix;
inline constexpr std::string_view kSmcUnavailable =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kSmcUnavailable>;
inline constexpr std::string_view kRootRequired =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kRootRequired>;
inline constexpr std::string_view kInvalidPercent =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidPercent>;
inline constexpr std::string_view kNoFan =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kNoFan>;

inline constexpr std::string_view kSelfTestSummaryPassed = "OK codec_selftest passed=";
inline constexpr std::string_view kSelfTestSummaryFailed = " failed=";
inline constexpr std::string_view kSelfTestUi8Decode =
    "ERROR codec_selftest_failed_ui8_space_decode";
inline constexpr std::string_view kSelfTestUi8Mode = "ERROR codec_selftest_failed_ui8_space_mode";
inline constexpr std::string_view kSelfTestUi8Encode =
    "ERROR codec_selftest_failed_ui8_space_encode";
inline constexpr std::string_view kSelfTestFltDecode =
    "ERROR codec_selftest_failed_flt_decode_4800";
inline constexpr std::string_view kSelfTestFltEncode =
    "ERROR codec_selftest_failed_flt_encode_4800";
inline constexpr std::string_view kSelfTestFpe2Encode = "ERROR codec_selftest_failed_fpe2_encode";
inline constexpr std::string_view kSelfTestFpe2Decode = "ERROR codec_selftest_failed_fpe2_decode";
inline constexpr std::string_view kSelfTestFourcc = "ERROR codec_selftest_failed_fourcc_F0Md";

}  // namespace fanhelper::cli_messages
