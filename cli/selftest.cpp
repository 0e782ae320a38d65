/*
 * Checks number codecs against fixed byte patterns. runSelfTestCommand passes in the real
 * functions, runCodecSelfTest judges each case through the function pointers it is given, and the
 * tally it returns decides both the summary's counts and the exit status.
 */
#include "cli/selftest.h"

#include "cli/cli_messages.h"
#include "platform/exit_status.h"
#include "platform/print_error.h"

namespace fanhelper {

namespace {

namespace msg = cli_messages;

// An empty result counts as a failure. Comparing doubles exactly works here because the expected
// values are small whole numbers, which a double represents exactly.
bool decodesTo(const CodecFunctions& codecs, std::string_view type, const Bytes& bytes,
               double expected) {
    std::optional<double> value = codecs.decodeNumber(type, bytes);
    return value.has_value() && *value == expected;
}

bool encodesTo(const CodecFunctions& codecs, std::string_view type, double value,
               const Bytes& expected) {
    std::optional<Bytes> bytes = codecs.encodeNumber(type, value);
    return bytes.has_value() && *bytes == expected;
}

}  // namespace

CodecFunctions realCodecs() {
    return CodecFunctions{&decodeNumber, &encodeNumber, &fourCharCode};
}

SelfTestTally runCodecSelfTest(const CodecFunctions& codecs,
                               const std::function<void(std::string_view)>& reportFailure) {
    // The type names carry their trailing blank: a codec that trims or
    // compares loosely is exactly what cases 1 to 3 are there to catch.
    const Bytes flt4800{0x00, 0x00, 0x96, 0x45};
    // 1250 * 4 = 5000 = 0x1388, high byte first: the lowest two bits are the fraction.
    const Bytes fpe2of1250{0x13, 0x88};
    SelfTestTally tally;
    // Each case is judged and, when it fails, reported before the next one runs.
    auto record = [&](bool passed, std::string_view failure) {
        if (passed) {
            ++tally.passed;
        } else {
            ++tally.failed;
            reportFailure(failure);
        }
    };
    record(decodesTo(codecs, "ui8 ", {0x02}, 2), msg::kSelfTestUi8Decode);
    record(decodesTo(codecs, "ui8 ", {0x01}, 1), msg::kSelfTestUi8Mode);
    record(encodesTo(codecs, "ui8 ", 1, {0x01}), msg::kSelfTestUi8Encode);
    // 4800 as a 32-bit IEEE float is 0x45960000, stored here low byte first.
    record(decodesTo(codecs, "flt ", flt4800, 4800), msg::kSelfTestFltDecode);
    record(encodesTo(codecs, "flt ", 4800, flt4800), msg::kSelfTestFltEncode);
    record(encodesTo(codecs, "fpe2", 1250, fpe2of1250), msg::kSelfTestFpe2Encode);
    record(decodesTo(codecs, "fpe2", fpe2of1250, 1250), msg::kSelfTestFpe2Decode);
    // The character codes 0x46, 0x30, 0x4D and 0x64 fill the number from its highest byte down.
    record(codecs.fourCharCode("F0Md") == 0x46304D64u, msg::kSelfTestFourcc);
    return tally;
}

std::string selfTestSummary(const SelfTestTally& tally) {
    std::string summary(msg::kSelfTestSummaryPassed);
    summary += std::to_string(tally.passed);
    summary += msg::kSelfTestSummaryFailed;
    summary += std::to_string(tally.failed);
    return summary;
}

ExitStatus runSelfTestCommand() {
    SelfTestTally tally = runCodecSelfTest(realCodecs(), printError);
    printLine(selfTestSummary(tally));
    // The failed count decides the status, as the summary line starts the same way in both cases.
    return tally.failed == 0 ? ExitStatus::success : ExitStatus::selfTestFailed;
}

}  // namespace fanhelper
