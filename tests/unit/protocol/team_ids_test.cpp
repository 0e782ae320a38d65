/*
 * Checks how team identifiers are recognised, gathered from a command line and turned into a code
 * requirement string. One bad or surplus value voids the whole argument list, and text that is no
 * identifier gives an empty requirement instead of being quoted into one. The tests share no state
 * and call each function directly on literal input.
 */
#include "protocol/team_ids.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {
namespace {

TEST(IsTeamIdentifier, TenUpperCaseLettersOrDigits) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"ABCDE12345", true},
        {"0000000000", true},
        {"ABCDE1234", false},    // nine
        {"ABCDE123456", false},  // eleven
        {"abcde12345", false},   // lower case
        {"ABCDE 1234", false},
        {"ABCDE\"1234", false},  // would end the requirement's string
        {"ABCDÉ1234", false},    // ten bytes, one letter not ASCII
        {"--allowed-", false},   // an option where the value is missing
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isTeamIdentifier(c.text), c.valid);
    }
}

TEST(TeamIdsFromArguments, EveryOccurrenceInOrderAtMostFourOrNothing) {
    using Ids = std::optional<std::vector<std::string>>;
    const std::vector<std::string> four{"AAAAAAAAA1", "AAAAAAAAA2", "AAAAAAAAA3", "AAAAAAAAA4"};
    // Each team gets its own option, placed after unrelated ones that the parser has to pass over.
    // Two teams give 3 + 2 * 2 = 7 arguments.
    auto withTeams = [](const std::vector<std::string>& teams) {
        std::vector<std::string> arguments{"--install-daemon", "--allowed-uid", "501"};
        for (const std::string& team : teams) {
            arguments.push_back("--allowed-team-id");
            arguments.push_back(team);
        }
        return arguments;
    };
    // One id past the limit: nullopt is expected, not the first four.
    std::vector<std::string> five = four;
    five.push_back("AAAAAAAAA5");
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        // An empty vector means the option was not given, nullopt that its use was wrong; the
        // comparison keeps the two apart.
        Ids ids;
    } cases[] = {
        {"none", withTeams({}), std::vector<std::string>{}},
        {"one", withTeams({"ABCDE12345"}), std::vector<std::string>{"ABCDE12345"}},
        {"four", withTeams(four), four},
        {"five", withTeams(five), std::nullopt},
        {"no value", {"--daemon", "--allowed-team-id"}, std::nullopt},
        {"an option for a value",
         {"--daemon", "--allowed-team-id", "--allowed-uid", "501"},
         std::nullopt},
        {"one wrong among right", withTeams({"ABCDE12345", "abcde12345"}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(teamIdsFromArguments(c.arguments), c.ids);
    }
}

TEST(TeamRequirement, AnAppleChainWhoseLeafNamesOneOfTheTeams) {
    EXPECT_EQ(teamRequirement({"ABCDE12345"}),
              R"(anchor apple generic and certificate leaf[subject.OU] = "ABCDE12345")");
    // The brackets matter because "and" binds tighter than "or": without them the second team's
    // clause would match with no Apple anchor.
    EXPECT_EQ(teamRequirement({"ABCDE12345", "ZYXWV98765"}),
              R"(anchor apple generic and (certificate leaf[subject.OU] = "ABCDE12345" or )"
              R"(certificate leaf[subject.OU] = "ZYXWV98765"))");
    // Text that is no team id never reaches the requirement.
    EXPECT_EQ(teamRequirement({"\" or anchor apple"}), "");
    EXPECT_EQ(teamRequirement({}), "");
}

}  // namespace
}  // namespace fanhelper
