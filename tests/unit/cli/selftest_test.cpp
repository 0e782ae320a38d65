#include "cli/selftest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fanhelper {
namespace {

// Broken codecs, each wrong in one way a real codec could go wrong.

// Compares the type name after dropping trailing blanks, so "ui8 " is unknown.
std::optional<double> decodeWithoutTrailingSpace(std::string_view type, const Bytes& bytes) {
    if (type == "ui8 ") {
        return std::nullopt;
    }
    return decodeNumber(type, bytes);
}

// Reads and writes the single-precision layout big-endian.
std::optional<double> decodeFltBigEndian(std::string_view type, const Bytes& bytes) {
    if (type == "flt ") {
        Bytes reversed(bytes.rbegin(), bytes.rend());
        return decodeNumber(type, reversed);
    }
    return decodeNumber(type, bytes);
}
std::optional<Bytes> encodeFltBigEndian(std::string_view type, double value) {
    std::optional<Bytes> bytes = encodeNumber(type, value);
    if (type == "flt " && bytes) {
        std::reverse(bytes->begin(), bytes->end());
    }
    return bytes;
}

// Puts the first character into the least significant byte.
uint32_t fourCharCodeReversed(std::string_view text) {
    uint32_t code = 0;
    for (std::size_t i = 0; i < text.size() && i < 4; ++i) {
        code |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    }
    return code;
}

// Returns a second byte for "ui8 " although the first one is right.
std::optional<Bytes> encodeUi8TwoBytes(std::string_view type, double value) {
    std::optional<Bytes> bytes = encodeNumber(type, value);
    if (type == "ui8 " && bytes) {
        bytes->push_back(0x00);
    }
    return bytes;
}

// Knows no type at all: every case that uses a codec fails.
std::optional<double> decodeNothing(std::string_view, const Bytes&) {
    return std::nullopt;
}
std::optional<Bytes> encodeNothing(std::string_view, double) {
    return std::nullopt;
}

struct SelfTestRun {
    std::vector<std::string> failures;
    std::string summary;
};

SelfTestRun run(const CodecFunctions& codecs) {
    SelfTestRun result;
    SelfTestTally tally = runCodecSelfTest(
        codecs, [&](std::string_view line) { result.failures.emplace_back(line); });
    EXPECT_EQ(tally.passed + tally.failed, 8);
    result.summary = selfTestSummary(tally);
    return result;
}

TEST(CodecSelfTest, ReportsExactlyTheCasesABrokenCodecFails) {
    CodecFunctions real = realCodecs();
    const struct {
        const char* name;
        CodecFunctions codecs;
        std::vector<std::string> failures;
        std::string summary;
    } cases[] = {
        // The real codecs pass everything and report nothing.
        {"real", real, {}, "OK codec_selftest passed=8 failed=0"},
        // A decoder that does not accept the trailing blank fails 1 and 2, in order.
        {"ui8 decode",
         {&decodeWithoutTrailingSpace, real.encodeNumber, real.fourCharCode},
         {"ERROR codec_selftest_failed_ui8_space_decode",
          "ERROR codec_selftest_failed_ui8_space_mode"},
         "OK codec_selftest passed=6 failed=2"},
        // Big-endian single precision fails 4 and 5.
        {"flt big-endian",
         {&decodeFltBigEndian, &encodeFltBigEndian, real.fourCharCode},
         {"ERROR codec_selftest_failed_flt_decode_4800",
          "ERROR codec_selftest_failed_flt_encode_4800"},
         "OK codec_selftest passed=6 failed=2"},
        // A reversed code function fails 8 alone.
        {"fourcc reversed",
         {real.decodeNumber, real.encodeNumber, &fourCharCodeReversed},
         {"ERROR codec_selftest_failed_fourcc_F0Md"},
         "OK codec_selftest passed=7 failed=1"},
        // An extra byte fails 3 although the first byte matches.
        {"ui8 two bytes",
         {real.decodeNumber, &encodeUi8TwoBytes, real.fourCharCode},
         {"ERROR codec_selftest_failed_ui8_space_encode"},
         "OK codec_selftest passed=7 failed=1"},
        // Absent results fail; a failure never stops the run, so all seven codec
        // cases report in table order.
        {"absent results",
         {&decodeNothing, &encodeNothing, real.fourCharCode},
         {"ERROR codec_selftest_failed_ui8_space_decode",
          "ERROR codec_selftest_failed_ui8_space_mode",
          "ERROR codec_selftest_failed_ui8_space_encode",
          "ERROR codec_selftest_failed_flt_decode_4800",
          "ERROR codec_selftest_failed_flt_encode_4800", "ERROR codec_selftest_failed_fpe2_encode",
          "ERROR codec_selftest_failed_fpe2_decode"},
         "OK codec_selftest passed=1 failed=7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SelfTestRun result = run(c.codecs);
        EXPECT_EQ(result.failures, c.failures);
        EXPECT_EQ(result.summary, c.summary);
    }
}

}  // namespace
}  // namespace fanhelper
