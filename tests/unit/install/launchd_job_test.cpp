/*
 * Drives the launchd job replacement and the wait for the daemon with lambdas that stand in for
 * launchctl and for the probe. Each lambda records or counts its calls and picks its answer from
 * the first argument or the attempt number, so a test fixes both the order of calls and the value
 * returned. Pauses are read from a FakeClock that is not passed to the code under test, so it is
 * created before the call whose sleeps it collects. The ping reply check needs neither and runs on
 * ready-made results.
 */
#include "install/launchd_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

using Kind = FanDaemonClientResult::Kind;
using testing::FakeClock;

// The separator depends on the text built so far, so {"print", "x"} becomes "print x" and an empty
// list becomes "".
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

TEST(ReplaceLaunchdJob, RunsTheSequenceWithEnableBeforeBootstrapAndKeepsBothResults) {
    FakeClock clock;
    std::vector<std::string> calls;
    auto runner = [&](const std::vector<std::string>& arguments) -> LaunchctlResult {
        calls.push_back(joined(arguments));
        // This failure must not end the sequence: the kickstart is still expected after it, and
        // both results are kept side by side.
        if (arguments[0] == "bootstrap") {
            return {113, "Bootstrap failed: 113: Could not find specified service\n"};
        }
        if (arguments[0] == "kickstart") {
            return {0, ""};
        }
        // Answers bootout, print and enable alike. For print, the non-zero status means the job is
        // gone, which ends the wait at the first look; for the other two it must not stop the
        // sequence.
        return {3, "Boot-out failed: 3: No such process"};
    };
    JobReplacement replacement = replaceLaunchdJob(runner);

    // A job launchd does not know: one look, no pause, and a bootstrap
    // failure other than 5 or 37 is not retried.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "bootout system/com.tarnwick.fanhelper",
                         "print system/com.tarnwick.fanhelper",
                         "enable system/com.tarnwick.fanhelper",
                         "bootstrap system /Library/LaunchDaemons/com.tarnwick.fanhelper.plist",
                         "kickstart system/com.tarnwick.fanhelper",
                     }));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{});
    EXPECT_EQ(replacement.bootstrap,
              (LaunchctlResult{113, "Bootstrap failed: 113: Could not find specified service\n"}));
    EXPECT_EQ(replacement.kickstart, (LaunchctlResult{0, ""}));
}

TEST(ReplaceLaunchdJob, WaitsForTheBootedOutJobAndRetriesABootstrapItStillBlocks) {
    struct Case {
        const char* name;
        int printsShowingTheJob;                 // -1: it never goes away
        std::vector<int32_t> bootstrapStatuses;  // the last one repeats
        // Expected number of bootstrap calls, the first attempt included.
        int bootstraps;
        // The status left in the result is that of the last attempt, so 37, 37, 0 leaves 0.
        int32_t rememberedStatus;
    };
    const Case cases[] = {
        {"gone after three looks", 3, {0}, 1, 0},
        {"still being torn down: 37, then loaded", 0, {37, 37, 0}, 3, 0},
        {"input/output error, then loaded", 0, {5, 0}, 2, 0},
        {"5 every time: gives up after five", 0, {5}, 5, 5},
        {"never gone: stops looking at the limit", -1, {37}, 5, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        int prints = 0;
        int bootstraps = 0;
        double firstBootstrapAt = -1;
        auto runner = [&](const std::vector<std::string>& arguments) -> LaunchctlResult {
            if (arguments[0] == "print") {
                ++prints;
                // The count is raised before the test, so with 3 the looks 1 to 3 show the job and
                // the fourth reports it gone. A negative value shows it at each look.
                bool shown = c.printsShowingTheJob < 0 || prints <= c.printsShowingTheJob;
                return shown ? LaunchctlResult{0, "system/com.tarnwick.fanhelper = {"}
                             : LaunchctlResult{113, "Could not find service"};
            }
            if (arguments[0] == "bootstrap") {
                if (bootstraps == 0) {
                    // Taken at the first bootstrap only, this is the time spent waiting for the
                    // bootout. Subtracting it from the final total leaves the pauses between
                    // retries.
                    firstBootstrapAt = clock.totalSlept();
                }
                // The index stops at the last status, so {5} answers all five attempts. A case
                // needs at least one status, because size() - 1 would wrap around on an empty
                // list.
                size_t at = std::min<size_t>(bootstraps++, c.bootstrapStatuses.size() - 1);
                return {c.bootstrapStatuses[at], "Bootstrap failed"};
            }
            return {0, ""};
        };
        JobReplacement replacement = replaceLaunchdJob(runner);

        EXPECT_EQ(bootstraps, c.bootstraps);
        EXPECT_EQ(replacement.bootstrap.status, c.rememberedStatus);
        if (c.printsShowingTheJob >= 0) {
            // The extra look is the one that finds the job gone.
            EXPECT_EQ(prints, c.printsShowingTheJob + 1);
            // One pause of 0.1 follows each look that still shows the job: three such looks give
            // 0.3. The tolerance absorbs the rounding of added doubles.
            EXPECT_NEAR(firstBootstrapAt, 0.1 * c.printsShowingTheJob, 1e-9);
        } else {
            // The wait may pass the limit by up to one poll interval, since it advances in whole
            // pauses.
            EXPECT_GE(firstBootstrapAt, kBootoutWaitLimitSeconds);
            EXPECT_LT(firstBootstrapAt, kBootoutWaitLimitSeconds + kBootoutPollSeconds + 1e-9);
        }
        // Between bootstraps, and only there, half a second each.
        EXPECT_NEAR(clock.totalSlept() - firstBootstrapAt, 0.5 * (c.bootstraps - 1), 1e-9);
    }
}

TEST(IsDaemonPingReply, OnlyASuccessStartingWithTheExpectedReplyCounts) {
    struct Case {
        const char* name;
        FanDaemonClientResult result;
        bool answered;
    };
    const Case cases[] = {
        {"exact reply", {Kind::success, "OK tarnwick-fan-daemon v2"}, true},
        {"more text after it", {Kind::success, "OK tarnwick-fan-daemon v2 build=7"}, true},
        {"older protocol", {Kind::success, "OK tarnwick-fan-daemon v1"}, false},
        {"some other daemon", {Kind::success, "OK fans=automatic"}, false},
        {"rejected", {Kind::rejected, "ERROR tarnwick-fan-daemon v2"}, false},
        {"not available", {Kind::notAvailable, ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDaemonPingReply(c.result), c.answered);
    }
}

TEST(WaitForDaemon, ProbesUntilTheFirstAnswerPausingAfterEveryFailure) {
    struct Case {
        const char* name;
        int answersAt;  // attempt number that gets the answer; 0: never
        bool answered;
        int probes;
        size_t pauses;
    };
    const Case cases[] = {
        {"daemon already up", 1, true, 1, 0},
        {"answers on the third probe", 3, true, 3, 2},
        {"answers on the last probe", 60, true, 60, 59},
        {"never answers: the 60th failure pauses too", 0, false, 60, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        int probes = 0;
        bool answered = waitForDaemon([&]() -> FanDaemonClientResult {
            ++probes;
            // Probes are numbered from 1 here, so an answersAt of 0 matches none of them.
            if (probes == c.answersAt) {
                return {Kind::success, "OK tarnwick-fan-daemon v2"};
            }
            return {Kind::notAvailable, ""};
        });
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(probes, c.probes);
        // Compares the separate pauses, not their sum, so both the number and the length of each
        // are fixed. Zero pauses means an empty list.
        EXPECT_EQ(clock.sleeps(), std::vector<double>(c.pauses, 0.15));
    }
}

}  // namespace
}  // namespace fanhelper
