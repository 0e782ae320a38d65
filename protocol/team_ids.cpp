/*
 * Reads team identifiers from the arguments and turns them into a code requirement. Both steps use
 * isTeamIdentifier, but differently: one bad value makes teamIdsFromArguments give up the whole
 * list, while teamRequirement leaves that entry out and goes on.
 */
#include "protocol/team_ids.h"

namespace fanhelper {

bool isTeamIdentifier(std::string_view text) {
    constexpr std::size_t kLength = 10;
    if (text.size() != kLength) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

std::optional<std::vector<std::string>> teamIdsFromArguments(
    const std::vector<std::string>& arguments) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != kAllowedTeamIdOption) {
            continue;
        }
        // The end test comes first so that i + 1 is a valid index when the value is checked. With
        // four identifiers stored, a fifth option fails even if its value is well formed.
        if (i + 1 == arguments.size() || !isTeamIdentifier(arguments[i + 1]) ||
            ids.size() == kMaxAllowedTeamIds) {
            return std::nullopt;
        }
        ids.push_back(arguments[++i]);
    }
    return ids;
}

std::string teamRequirement(const std::vector<std::string>& teamIds) {
    std::string teams;
    std::size_t count = 0;
    for (const std::string& id : teamIds) {
        if (!isTeamIdentifier(id)) {
            continue;  // never written into the requirement
        }
        if (!teams.empty()) {
            teams += " or ";
        }
        teams += "certificate leaf[subject.OU] = \"" + id + "\"";
        ++count;
    }
    if (count == 0) {
        return {};  // no requirement any peer could meet: every one is refused
    }
    std::string requirement = "anchor apple generic and ";
    // In the requirement language "and" binds tighter than "or": without the parentheses the Apple
    // anchor would apply to the first team only.
    if (count > 1) {
        requirement += "(" + teams + ")";
    } else {
        requirement += teams;
    }
    return requirement;
}

}  // namespace fanhelper
