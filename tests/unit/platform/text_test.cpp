#include "platform/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {
namespace {

using namespace std::string_literals;

const std::string kFFFD = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        // Valid text of every length passes unchanged.
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        // NUL is a valid character.
        {"a\0b"s, "a\0b"s},
        // A lone continuation byte, and two of them: one replacement each.
        {"a\x80z", "a" + kFFFD + "z"},
        {"\x80\xBF", kFFFD + kFFFD},
        // A truncated three-byte sequence is one subpart, at the end or not.
        {"\xE2\x82", kFFFD},
        {"\xE2\x82z", kFFFD + "z"},
        // A truncated four-byte sequence followed by an ASCII letter.
        {"\xF0\x9F\x98z", kFFFD + "z"},
        // Overlong forms: C0/C1 are never leads; E0 80 fails at the second byte.
        {"\xC0\xAF", kFFFD + kFFFD},
        {"\xE0\x80\xAF", kFFFD + kFFFD + kFFFD},
        // Surrogates (ED A0..BF) and values above U+10FFFF (F4 90) are invalid.
        {"\xED\xA0\x80", kFFFD + kFFFD + kFFFD},
        {"\xF4\x90\x80\x80", kFFFD + kFFFD + kFFFD + kFFFD},
        // Bytes that never occur in UTF-8.
        {"\xF5\xFF", kFFFD + kFFFD},
        // A valid lead whose sequence is broken by another lead.
        {"\xC3\xC3\xA9", kFFFD + "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.text);
        EXPECT_EQ(isValidUtf8(c.bytes), c.bytes == c.text);
    }
}

TEST(TrimWhitespace, StripsTheSeparatorSetAtBothEndsOnly) {
    const struct {
        std::string text;
        std::string trimmed;
    } cases[] = {
        {"", ""},
        {" \t\n", ""},
        // Inner white space stays.
        {"  SET  60 \n", "SET  60"},
        // Vertical tab, form feed, carriage return and CR LF.
        {"\v\f\rPING\r\n", "PING"},
        // U+0085 next line, U+00A0 no-break space, U+1680 ogham space mark.
        {"\xC2\x85\xC2\xA0\xE1\x9A\x80x\xC2\x85", "x"},
        // U+2000 and U+200A bound the Zs range, U+202F, U+205F, U+3000.
        {"\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "x"},
        // U+2028 line separator and U+2029 paragraph separator.
        {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        // Not white space: U+200B zero width space, U+FEFF, U+001F, NUL.
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
        {"\x1Fx", "\x1Fx"},
        {"\0x "s, "\0x"s},
        // A byte that is not UTF-8 is never trimmed.
        {" \xFF ", "\xFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(trimWhitespace(c.text), c.trimmed);
    }
}

TEST(SplitDroppingEmpty, KeepsOrderAndDropsEmptyPieces) {
    const struct {
        std::string text;
        std::vector<std::string_view> parts;
    } cases[] = {
        {"", {}},                                  // nothing at all
        {",,,", {}},                               // separators only
        {"12,,x,34,-5", {"12", "x", "34", "-5"}},  // runs and inner pieces
        {",a,", {"a"}},                            // separators at both ends
        {"one", {"one"}},                          // no separator
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitDroppingEmpty(c.text, ','), c.parts);
    }
}

TEST(FlattenLines, EveryLineBreakBecomesOneJoiner) {
    const struct {
        std::string text;
        std::string keepingCarriageReturns;
        std::string pairingCarriageReturns;
    } cases[] = {
        {"", "", ""},                           // nothing at all
        {"one", "one", "one"},                  // no line break
        {"a\nb\nc", "a | b | c", "a | b | c"},  // every line feed
        {"a\n\nb", "a |  | b", "a |  | b"},     // an empty line stays
        {"a\r\nb", "a\r | b", "a | b"},         // CR LF: one break or a kept CR
        {"a\rb\r", "a\rb\r", "a\rb\r"},         // CR alone is no line break
        {"a\r\r\nb", "a\r\r | b", "a\r | b"},   // only the CR next to the LF pairs
        {"\n", " | ", " | "},                   // a line feed alone
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(flattenLines(c.text, CarriageReturns::keep), c.keepingCarriageReturns);
        EXPECT_EQ(flattenLines(c.text, CarriageReturns::partOfLineBreak), c.pairingCarriageReturns);
    }
}

TEST(ParseInteger, StrictDecimalWithinRange) {
    const struct {
        std::string text;
        std::optional<int32_t> asInt32;
        std::optional<uint32_t> asUInt32;
    } cases[] = {
        {"0", 0, 0u},
        {"+42", 42, 42u},
        {"007", 7, 7u},
        // Minus zero reads for both; other negatives only as signed.
        {"-0", 0, 0u},
        {"-1", -1, std::nullopt},
        // The ends of both ranges and one past them.
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", std::nullopt, 2147483648u},
        {"-2147483648", std::numeric_limits<int32_t>::min(), std::nullopt},
        {"-2147483649", std::nullopt, std::nullopt},
        {"4294967295", std::nullopt, 4294967295u},
        {"4294967296", std::nullopt, std::nullopt},
        // Digit runs far beyond 64 bits do not wrap around.
        {"18446744073709551617", std::nullopt, std::nullopt},
        {"000000000000000000000000000001", 1, 1u},
        // Nothing but an optional sign and digits.
        {"", std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {" 1", std::nullopt, std::nullopt},
        {"1 ", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"1e3", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1\0"s, std::nullopt, std::nullopt},
        // Non-ASCII digits (U+0661 ARABIC-INDIC DIGIT ONE).
        {"\xD9\xA1", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(parseInt32(c.text), c.asInt32);
        EXPECT_EQ(parseUInt32(c.text), c.asUInt32);
    }
}

TEST(ParseDouble, WholeTextAsStrtodReadsIt) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::string text;
        std::optional<double> value;
    } cases[] = {
        {"50", 50.0},
        {"-5", -5.0},
        {"+2.5", 2.5},
        {"1e1", 10.0},
        {".5", 0.5},
        {"5.", 5.0},
        // Hexadecimal floating forms.
        {"0x1p3", 8.0},
        {"0X1.8P1", 3.0},
        // The words, in any case.
        {"inf", inf},
        {"-Infinity", -inf},
        {"INF", inf},
        // Rejected: empty, leading white space of each kind, anything after
        // the number (trailing white space too), a comma as decimal mark.
        {"", std::nullopt},
        {" 50", std::nullopt},
        {"\t50", std::nullopt},
        {"\n50", std::nullopt},
        {"\v50", std::nullopt},
        {"\f50", std::nullopt},
        {"\r50", std::nullopt},
        {"50 ", std::nullopt},
        {"50%", std::nullopt},
        {"50,5", std::nullopt},
        {"abc", std::nullopt},
        {"-", std::nullopt},
        {"e5", std::nullopt},
        // An embedded NUL would end strtod's view of the text early.
        {"50\0"s
         "9",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(parseDouble(c.text, false), c.value);
    }
    auto nan = parseDouble("nan", false);
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    auto nanWithPayload = parseDouble("NaN(123)", false);
    ASSERT_TRUE(nanWithPayload.has_value());
    EXPECT_TRUE(std::isnan(*nanWithPayload));
}

TEST(ParseDouble, RangeErrorsAreRefusedOnlyWhenAsked) {
    // Overflow gives infinity, underflow a tiny or zero value; both are ERANGE.
    for (const char* text : {"1e999", "-1e999", "1e-999"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parseDouble(text, false).has_value());
        EXPECT_FALSE(parseDouble(text, true).has_value());
    }
    EXPECT_EQ(parseDouble("1e999", false), std::numeric_limits<double>::infinity());
    // Texts that are in range are the same either way.
    EXPECT_EQ(parseDouble("inf", true), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parseDouble("1e308", true), 1e308);
}

TEST(ParseDouble, IgnoresTheProcessLocale) {
    // A locale with a decimal comma, when the machine has one.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            switched = true;
            break;
        }
    }
    auto point = parseDouble("2.5", false);
    auto comma = parseDouble("2,5", false);
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) {
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    EXPECT_EQ(point, 2.5);
    EXPECT_EQ(comma, std::nullopt);
}

}  // namespace
}  // namespace fanhelper
