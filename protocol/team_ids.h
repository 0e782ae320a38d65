#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// Pins the daemon's clients to apps signed by a developer team: a peer
/// other than root is admitted only when its process is signed by one of
/// the teams given. May be given up to kMaxAllowedTeamIds times.
inline constexpr std::string_view kAllowedTeamIdOption = "--allowed-team-id";
inline constexpr std::size_t kMaxAllowedTeamIds = 4;

/// True for a team identifier: exactly ten upper-case ASCII letters or digits.
bool isTeamIdentifier(std::string_view text);

/// The value after every --allowed-team-id in `arguments`, in order (none
/// when the option is not given); nothing when one is the last argument, a
/// value is not a team identifier, or more than kMaxAllowedTeamIds are given.
std::optional<std::vector<std::string>> teamIdsFromArguments(
    const std::vector<std::string>& arguments);

/// The code requirement a peer must satisfy: an Apple-issued certificate
/// chain whose leaf names one of `teamIds` as its organisational unit, e.g.
/// `anchor apple generic and certificate leaf[subject.OU] = "ABCDE12345"`,
/// the teams joined by " or " in parentheses when there are several. Only
/// validated identifiers reach it, so nothing in them needs quoting; empty
/// when none of `teamIds` is one.
std::string teamRequirement(const std::vector<std::string>& teamIds);

}  // namespace fanhelper
