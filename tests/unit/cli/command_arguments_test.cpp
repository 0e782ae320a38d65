#include "cli/command_arguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fanhelper {
namespace {

TEST(AllowedUIDFromArguments, FirstParsableValueAfterTheFirstOptionElse501) {
    const struct {
        std::vector<std::string> arguments;
        uint32_t uid;
    } cases[] = {
        // No option at all.
        {{"--print-daemon-plist"}, 501},
        // A plain value, and zero for root.
        {{"--print-daemon-plist", "--allowed-uid", "600"}, 600},
        {{"--print-daemon-plist", "--allowed-uid", "0"}, 0},
        // The option as the last element.
        {{"--print-daemon-plist", "--allowed-uid"}, 501},
        // Text that is not a number, a negative, and a value past 32 bits.
        {{"--print-daemon-plist", "--allowed-uid", "abc"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "-1"}, 501},
        {{"--print-daemon-plist", "--allowed-uid", "4294967296"}, 501},
        // The largest value, a leading plus and minus zero read.
        {{"--print-daemon-plist", "--allowed-uid", "4294967295"}, 4294967295u},
        {{"--print-daemon-plist", "--allowed-uid", "+42"}, 42},
        {{"--print-daemon-plist", "--allowed-uid", "-0"}, 0},
        // Only the first occurrence counts, even when its value does not parse.
        {{"--print-daemon-plist", "--allowed-uid", "600", "--allowed-uid", "700"}, 600},
        {{"--print-daemon-plist", "--allowed-uid", "x", "--allowed-uid", "700"}, 501},
        // Other words before the option are skipped.
        {{"--print-daemon-plist", "extra", "--allowed-uid", "77"}, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(allowedUIDFromArguments(c.arguments), c.uid);
    }
}

TEST(PercentArgument, ParsesAndClampsAsTheSetCommandUsesIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        const char* text;
        double clamped;
    } accepted[] = {
        {"50", 50},        // plain
        {"150", 100},      // above the range
        {"-5", 0},         // below the range
        {"nan", 0},        // not a number
        {"NaN", 0},        // any letter case
        {"1e1", 10},       // exponent
        {"inf", 100},      // infinity
        {"-Infinity", 0},  // negative infinity
        {"0x1p5", 32},     // hexadecimal floating form
        {"1e999", 100},    // overflow reads as infinity and clamps
        {"+12.5", 12.5},   // sign and fraction
        {"100", 100},      // the top itself
    };
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.text);
        std::optional<double> percent = parsePercentArgument(c.text);
        ASSERT_TRUE(percent.has_value());
        EXPECT_EQ(clampPercent(*percent), c.clamped);
    }
    EXPECT_EQ(parsePercentArgument("1e999"), inf);

    const char* rejected[] = {
        "",      // empty
        "50%",   // trailing character
        " 50",   // leading blank
        "\t50",  // leading tab
        "50 ",   // trailing blank
        "abc",   // no number
        "5,0",   // not the C locale's decimal point
    };
    for (const char* text : rejected) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parsePercentArgument(text), std::nullopt);
    }
}

}  // namespace
}  // namespace fanhelper
