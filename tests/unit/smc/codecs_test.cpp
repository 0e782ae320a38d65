#include "smc/codecs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace fanhelper {
namespace {

using namespace std::string_literals;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FourCharCode, FirstCharacterInTheMostSignificantByte) {
    const struct {
        std::string text;
        uint32_t code;
    } cases[] = {
        {"F0Md", 0x46304D64},
        {"FNum", 0x464E756D},
        // Shorter texts give smaller codes; nothing pads them.
        {"ab", 0x00006162},
        {"", 0},
        // Only the first four bytes of a longer text count.
        {"F0Mdx", 0x46304D64},
        // Non-ASCII characters give their UTF-8 bytes ("é" is C3 A9).
        {"a\xC3\xA9z", 0x61C3A97A},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(fourCharCode(c.text), c.code);
    }
}

TEST(StringFromCode, FourAsciiCharactersOrNothing) {
    const struct {
        uint32_t code;
        std::string text;
    } cases[] = {
        // Trailing blank and trailing NUL are kept.
        {0x75693820, "ui8 "},
        {0x666C7400, "flt\0"s},
        {0, "\0\0\0\0"s},
        // Any byte of 0x80 or above, in any position, gives the empty text.
        {0x80000000, ""},
        {0xFF6C7420, ""},
        {0x666C7480, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(stringFromCode(c.code), c.text);
    }
    EXPECT_EQ(fourCharCode(stringFromCode(0x46304D64)), 0x46304D64u);
}

TEST(Words, LittleEndianAtTheOffsetOnly) {
    Bytes bytes(8, 0xAA);
    put32(bytes, 2, 0x46304D64);
    EXPECT_EQ(bytes, (Bytes{0xAA, 0xAA, 0x64, 0x4D, 0x30, 0x46, 0xAA, 0xAA}));
    EXPECT_EQ(get32(bytes, 2), 0x46304D64u);
    EXPECT_EQ(get32(bytes, 4), 0xAAAA4630u);
    put32(bytes, 4, 0xFFFFFFFF);
    EXPECT_EQ(get32(bytes, 4), 0xFFFFFFFFu);
}

TEST(DecodeNumber, EveryLayoutOfTheTable) {
    const struct {
        std::string type;
        Bytes bytes;
        std::optional<double> value;
    } cases[] = {
        {"ui8 ", {0x02}, 2},
        {"ui8", {0xFF}, 255},
        // Bytes past the layout are ignored.
        {"ui8 ", {0x02, 0xFF}, 2},
        {"ui16", {0x01, 0x02}, 258},
        {"ui32", {0x00, 0x00, 0x01, 0x00}, 256},
        {"ui32", {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0},
        {"fpe2", {0x13, 0x88}, 1250},
        {"fpe2", {0x00, 0x01}, 0.25},
        {"sp78", {0xFF, 0x80}, -0.5},
        {"sp78", {0x80, 0x00}, -128},
        {"sp78", {0x7F, 0xFF}, 32767.0 / 256},
        // Signed integers, big-endian, with and without ui8's blank.
        {"si8 ", {0xFF}, -1},
        {"si8", {0x80}, -128},
        {"si8 ", {0x7F, 0xFF}, 127},
        {"si16", {0xFF, 0xFE}, -2},
        {"si16", {0x80, 0x00}, -32768},
        {"si16", {0x01, 0x02}, 258},
        // ioft: unsigned 48.16 fixed point, eight bytes, least significant
        // first. Read big-endian, 45.5's bytes would be a huge number.
        {"ioft", {0x00, 0x80, 0x2D, 0x00, 0x00, 0x00, 0x00, 0x00}, 45.5},
        {"ioft", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00}, 1},
        {"ioft", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 1.0 / 65536},
        {"ioft", {0x00, 0x00, 0x00, 0x00, 0x00, 0x2D, 0x80, 0x00}, 0x802D0000000000 / 65536.0},
        // Unsigned: the top bit is part of the number (2^64 - 1 rounds to 2^64).
        {"ioft", Bytes(8, 0xFF), std::ldexp(1.0, 48)},
        // The single-precision type is little-endian, in all three spellings.
        {"flt ", {0x00, 0x00, 0x96, 0x45}, 4800},
        {"FLT ", {0x00, 0x00, 0x80, 0x3F}, 1},
        {"flt", {0x00, 0x00, 0x80, 0xBF}, -1},
        {"flt ", {0xCD, 0xCC, 0xCC, 0x3D}, static_cast<double>(0.1f)},
        {"flt ", {0x00, 0x00, 0x80, 0x7F}, kInf},
        // Too few bytes.
        {"flt ", {0x00, 0x00, 0x96}, std::nullopt},
        {"ui8 ", {}, std::nullopt},
        {"ui32", {0x00, 0x00, 0x01}, std::nullopt},
        {"si16", {0xFF}, std::nullopt},
        {"si8 ", {}, std::nullopt},
        {"ioft", {0x00, 0x80, 0x2D, 0x00, 0x00, 0x00, 0x00}, std::nullopt},
        // Names are exact: letter case, blanks and unknown types.
        {"FPE2", {0x13, 0x88}, std::nullopt},
        {"Fpe2", {0x13, 0x88}, std::nullopt},
        {"SP78", {0xFF, 0x80}, std::nullopt},
        {"UI8 ", {0x02}, std::nullopt},
        {"Flt ", {0x00, 0x00, 0x80, 0x3F}, std::nullopt},
        {"ui16 ", {0x01, 0x02}, std::nullopt},
        {"ui8  ", {0x02}, std::nullopt},
        {"SI16", {0x01, 0x02}, std::nullopt},
        {"IOFT", Bytes(8, 0), std::nullopt},
        {"flag", {0x01}, std::nullopt},
        {"", {0x01}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.type));
        EXPECT_EQ(decodeNumber(c.type, c.bytes), c.value);
    }
    auto nan = decodeNumber("flt ", {0x00, 0x00, 0xC0, 0x7F});
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

TEST(EncodeNumber, RoundsHalvesAwayFromZeroThenClampsToTheLayout) {
    const struct {
        std::string type;
        double value;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"fpe2", 1250, Bytes{0x13, 0x88}},
        // 0.125 * 4 = 0.5 rounds up; below zero and past the top clamp.
        {"fpe2", 0.125, Bytes{0x00, 0x01}},
        {"fpe2", -3, Bytes{0x00, 0x00}},
        {"fpe2", 20000, Bytes{0xFF, 0xFF}},
        {"fpe2", kInf, Bytes{0xFF, 0xFF}},
        {"fpe2", -kInf, Bytes{0x00, 0x00}},
        {"fpe2", kNaN, Bytes{0x00, 0x00}},
        {"sp78", -0.5, Bytes{0xFF, 0x80}},
        {"sp78", 200, Bytes{0x7F, 0xFF}},
        {"sp78", -200, Bytes{0x80, 0x00}},
        {"sp78", kNaN, Bytes{0x80, 0x00}},
        {"sp78", kInf, Bytes{0x7F, 0xFF}},
        {"sp78", -kInf, Bytes{0x80, 0x00}},
        // -1/512 * 256 = -0.5 rounds away from zero to -1.
        {"sp78", -1.0 / 512, Bytes{0xFF, 0xFF}},
        {"ui8 ", 2.5, Bytes{0x03}},
        {"ui8", 255.5, Bytes{0xFF}},
        {"ui8 ", -0.5, Bytes{0x00}},
        {"ui8 ", 254.4, Bytes{0xFE}},
        {"ui8 ", kNaN, Bytes{0x00}},
        {"ui16", 258, Bytes{0x01, 0x02}},
        {"ui16", 65535.5, Bytes{0xFF, 0xFF}},
        {"ui16", kNaN, Bytes{0x00, 0x00}},
        {"ui32", 256, Bytes{0x00, 0x00, 0x01, 0x00}},
        {"ui32", -1, Bytes{0x00, 0x00, 0x00, 0x00}},
        {"ui32", 4294967296.0, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"ui32", 1e300, Bytes{0xFF, 0xFF, 0xFF, 0xFF}},
        {"ui32", kNaN, Bytes{0x00, 0x00, 0x00, 0x00}},
        {"flt ", 4800, Bytes{0x00, 0x00, 0x96, 0x45}},
        {"FLT ", 1, Bytes{0x00, 0x00, 0x80, 0x3F}},
        {"flt", -2, Bytes{0x00, 0x00, 0x00, 0xC0}},
        // Beyond the single range: infinities, of the right sign.
        {"flt ", 1e300, Bytes{0x00, 0x00, 0x80, 0x7F}},
        {"flt ", -1e300, Bytes{0x00, 0x00, 0x80, 0xFF}},
        {"flt ", kInf, Bytes{0x00, 0x00, 0x80, 0x7F}},
        // Just past the largest single, still nearer to it than to 2^128.
        {"flt ", 3.4028235e38, Bytes{0xFF, 0xFF, 0x7F, 0x7F}},
        // Layouts that are decoded for sensors but never written.
        {"si8 ", 1, std::nullopt},
        {"si16", 1, std::nullopt},
        {"ioft", 1, std::nullopt},
        // Names not in the table.
        {"FPE2", 1, std::nullopt},
        {"Sp78", 1, std::nullopt},
        {"ui8  ", 1, std::nullopt},
        {"flag", 1, std::nullopt},
        {"", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.type) + " " + std::to_string(c.value));
        EXPECT_EQ(encodeNumber(c.type, c.value), c.bytes);
    }
    // A NaN stays a NaN in single precision.
    auto nan = encodeNumber("flt ", kNaN);
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*decodeNumber("flt ", *nan)));
}

}  // namespace
}  // namespace fanhelper
