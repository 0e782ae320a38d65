#pragma once

#include <array>
#include <cstddef>
#include <string_view>

/// The words that several parts of the program show alike: the command line,
/// the daemon's replies, the installer and the SMC error descriptions. Each
/// subsystem builds its own texts from these, so a word is written once.
namespace fanhelper::shared_words {

/// What a result line begins with; a reply that begins with the error word
/// is a rejection (case-sensitive).
inline constexpr std::string_view kOkWord = "OK";
inline constexpr std::string_view kErrorWord = "ERROR";
inline constexpr std::string_view kBlank = " ";

inline constexpr std::string_view kRootRequired = "root_required";
inline constexpr std::string_view kSmcUnavailable = "smc_unavailable";
inline constexpr std::string_view kInvalidPercent = "invalid_percent";
inline constexpr std::string_view kNoFan = "no_fan";
/// A fan index or a speed in rpm that is missing or not a number.
inline constexpr std::string_view kInvalidFan = "invalid_fan";
inline constexpr std::string_view kInvalidRpm = "invalid_rpm";
/// An --allowed-team-id that the installer, the plist printer or the daemon
/// refuses.
inline constexpr std::string_view kInvalidAllowedTeamId = "invalid_allowed_team_id";
inline constexpr std::string_view kInvalidThermalCeiling = "invalid_thermal_ceiling";
inline constexpr std::string_view kInvalidHistoryFile = "invalid_history_file";

/// Stands for each line feed when a multi-line text travels as one line.
inline constexpr std::string_view kLineJoin = " | ";

namespace detail {

template <const std::string_view&... Parts>
struct JoinedStorage {
    static constexpr std::size_t size = (Parts.size() + ... + 0);
    // One byte more for a terminating NUL, so the text can reach C as well.
    static constexpr std::array<char, size + 1> text = [] {
        std::array<char, size + 1> out{};
        std::size_t at = 0;
        ((Parts.copy(out.data() + at, Parts.size()), at += Parts.size()), ...);
        return out;
    }();
};

}  // namespace detail

/// The parts one after the other, made once at compile time.
template <const std::string_view&... Parts>
inline constexpr std::string_view joined{detail::JoinedStorage<Parts...>::text.data(),
                                         detail::JoinedStorage<Parts...>::size};

/// In front of a success or an error line's first token.
inline constexpr std::string_view kOkPrefix = joined<kOkWord, kBlank>;
inline constexpr std::string_view kErrorPrefix = joined<kErrorWord, kBlank>;

}  // namespace fanhelper::shared_words
