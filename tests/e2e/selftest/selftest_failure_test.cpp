// `selftest` failing as users would meet it: the failed case on standard
// error and, as every error line, on standard output before the summary;
// exit status 5.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

TEST(SelfTestCommand, AFailedCaseGoesToStandardErrorAndEndsWithStatusFive) {
    // Every command but the daemon's opens the SMC first: a simulated one.
    TempDir dir;
    dir.write("machine", "machine model=\"Mac14,6\"\n");
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + dir.file("machine")};
    const ProcessResult result = runProcess(BROKEN_FOURCC_BINARY, {"selftest"}, options);
    EXPECT_EQ(result.exitStatus, 5);
    // The summary still says OK: it reports the run, the status its outcome.
    EXPECT_EQ(result.out,
              "ERROR codec_selftest_failed_fourcc_F0Md\nOK codec_selftest passed=7 failed=1\n");
    EXPECT_EQ(result.err, "ERROR codec_selftest_failed_fourcc_F0Md\n");
}

}  // namespace
}  // namespace fanhelper::testing
