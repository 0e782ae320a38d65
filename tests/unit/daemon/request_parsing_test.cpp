#include "daemon/server/request_parsing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace fanhelper {
namespace {

using Words = std::vector<std::string>;

TEST(Tokenize, SplitsAtBlanksTabsAndLineFeedsOnly) {
    struct Case {
        std::string request;
        Words expected;
    };
    const Case cases[] = {
        // A plain command.
        {"PING", {"PING"}},
        // Blanks around the request are trimmed.
        {"  PING  ", {"PING"}},
        // Tabs and line feeds separate; runs give no empty words.
        {"\tSET \t\n 55\n", {"SET", "55"}},
        // Only blanks, tabs and line feeds: nothing.
        {" \t\n\n ", {}},
        {"", {}},
        // CR LF is one character, not a line feed: one word.
        {"STATUS\r\nDIAG", {"STATUS\r\nDIAG"}},
        // A lone carriage return is part of the word as well.
        {"STATUS\rDIAG", {"STATUS\rDIAG"}},
        // CR CR LF is a CR and a CR LF: still one word.
        {"A\r\r\nB", {"A\r\r\nB"}},
        // A line feed after a separator is a separator again.
        {"A \nB", {"A", "B"}},
        // Trimming takes the other line breaks and the separators at the ends.
        {"\v\f\rPING\r\n", {"PING"}},
        {"\u00a0PING\u2028", {"PING"}},
        {"\u0085\u3000PING\u2029\u2003", {"PING"}},
        // ... but inside the text those characters do not split.
        {"A\u00a0B\vC", {"A\u00a0B\vC"}},
        // Further words are kept for the commands to ignore.
        {"STATUS DIAG", {"STATUS", "DIAG"}},
        // U+FFFD from invalid input is an ordinary character.
        {"SET \xef\xbf\xbd", {"SET", "\xef\xbf\xbd"}},
        // A NUL byte does not split.
        {std::string("PI\0NG", 5), {std::string("PI\0NG", 5)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        EXPECT_EQ(tokenize(c.request), c.expected);
    }
}

TEST(ParsePidList, TakesTheThirdWordSplitAtCommas) {
    struct Case {
        Words tokens;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        // Exactly two words: the empty list.
        {{"PERF", "ON"}, {}},
        // Empty pieces dropped, unreadable ones skipped, signs kept.
        {{"PERF", "ON", "12,,x,34,-5"}, {12, 34, -5}},
        // Ids must be joined by commas: a fourth word is ignored.
        {{"PERF", "ON", "12", "34"}, {12}},
        // Order and duplicates stay.
        {{"PERF", "ON", "5,5,1"}, {5, 5, 1}},
        // The signed 32-bit range, with a leading plus.
        {{"PERF", "ON", "+7,2147483647,-2147483648"}, {7, INT32_MAX, INT32_MIN}},
        // Just outside the range, and far outside it.
        {{"PERF", "ON", "2147483648,-2147483649,99999999999999999999"}, {}},
        // Only ASCII digits, nothing else around them.
        {{"PERF", "ON", "0x10,1e2,1.0,-,+,12a,\xd9\xa3"}, {}},
        // Commas alone.
        {{"PERF", "ON", ",,,"}, {}},
        // Leading zeros are still decimal.
        {{"PERF", "ON", "007,-0"}, {7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.tokens));
        EXPECT_EQ(parsePidList(c.tokens), c.expected);
    }
}

TEST(ParsePercent, ReadsTheWholeWordAsStrtodDoes) {
    struct Case {
        std::string token;
        std::optional<double> expected;
    };
    const Case cases[] = {
        // Decimal, exponent and hexadecimal forms.
        {"55.5", 55.5},
        {"5e1", 50.0},
        {"0x1p4", 16.0},
        {"+.5", 0.5},
        {"-20", -20.0},
        // Infinity is a number; limiting the range is fan control's job.
        {"inf", INFINITY},
        {"-Infinity", -INFINITY},
        // Out of the range of a double.
        {"1e999", std::nullopt},
        // Anything left unread.
        {"50%", std::nullopt},
        {"fifty", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parsePercent(c.token), c.expected);
    }
    const std::optional<double> nan = parsePercent("nan");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// A speed is echoed in the reply as asked, so only one a fan could have is
// taken: finite, and at most 100000 rpm either way (a negative one runs at
// the fan's minimum).
TEST(ParseRpm, TakesAFiniteSpeedUpTo100000) {
    struct Case {
        std::string token;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"3000", 3000.0},         {"99999", 99999.0},         {"100000", 100000.0},
        {"1e5", 100000.0},        {"-100000", -100000.0},     {"-5", -5.0},
        {"0x1p4", 16.0},          {"100000.5", std::nullopt}, {"1e300", std::nullopt},
        {"-1e300", std::nullopt}, {"inf", std::nullopt},      {"nan", std::nullopt},
        {"1e999", std::nullopt},  {"3000rpm", std::nullopt},  {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(parseRpm(c.token), c.expected);
    }
}

}  // namespace
}  // namespace fanhelper
