#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/exit_status.h"
#include "smc/codecs.h"

namespace fanhelper {

/// The codec functions the self-test checks. The command uses the real ones;
/// tests pass deliberately broken ones to see each case fail.
struct CodecFunctions {
    std::optional<double> (*decodeNumber)(std::string_view type, const Bytes& bytes);
    std::optional<Bytes> (*encodeNumber)(std::string_view type, double value);
    uint32_t (*fourCharCode)(std::string_view text);
};

/// The codecs of smc/codecs.h.
CodecFunctions realCodecs();

struct SelfTestTally {
    int passed = 0;
    int failed = 0;
};

/// Runs the eight fixed codec cases in order. Every failed case hands its
/// message to `reportFailure` at once and the run goes on; all eight always run.
SelfTestTally runCodecSelfTest(const CodecFunctions& codecs,
                               const std::function<void(std::string_view)>& reportFailure);

/// "OK codec_selftest passed=P failed=F" — "OK" even when cases failed.
std::string selfTestSummary(const SelfTestTally& tally);

/// The `selftest` command: runs the cases on the real codecs, reports failures
/// with printError, prints the summary and returns the exit status: success,
/// or selfTestFailed when any case failed.
ExitStatus runSelfTestCommand();

}  // namespace fanhelper
