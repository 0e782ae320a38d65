#include "install/launchd_job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

using Kind = FanDaemonClientResult::Kind;
using testing::FakeClock;

std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += (text.empty() ? "" : " ") + argument;
    }
    return text;
}

TEST(ReplaceLaunchdJob, RunsTheSequenceWithThePauseAfterBootoutAndKeepsBothResults) {
    FakeClock clock;
    std::vector<std::string> calls;
    auto runner = [&](const std::vector<std::string>& arguments) -> LaunchctlResult {
        // Record the time of each call so the position of the pause shows.
        calls.push_back(joined(arguments) + " @" + std::to_string(clock.totalSlept()));
        if (arguments[0] == "bootstrap") {
            return {5, "Bootstrap failed: 5: Input/output error\n"};
        }
        if (arguments[0] == "kickstart") {
            return {0, ""};
        }
        return {3, "Boot-out failed: 3: No such process"};
    };
    JobReplacement replacement = replaceLaunchdJob(runner);

    EXPECT_EQ(calls, (std::vector<std::string>{
                         "bootout system/com.tarnwick.fanhelper @0.000000",
                         "bootstrap system /Library/LaunchDaemons/com.tarnwick.fanhelper.plist "
                         "@0.300000",
                         "enable system/com.tarnwick.fanhelper @0.300000",
                         "kickstart -k system/com.tarnwick.fanhelper @0.300000",
                     }));
    EXPECT_EQ(clock.sleeps(), std::vector<double>{0.3});
    EXPECT_EQ(replacement.bootstrap,
              (LaunchctlResult{5, "Bootstrap failed: 5: Input/output error\n"}));
    EXPECT_EQ(replacement.kickstart, (LaunchctlResult{0, ""}));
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
            if (probes == c.answersAt) {
                return {Kind::success, "OK tarnwick-fan-daemon v2"};
            }
            return {Kind::notAvailable, ""};
        });
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(probes, c.probes);
        EXPECT_EQ(clock.sleeps(), std::vector<double>(c.pauses, 0.15));
    }
}

}  // namespace
}  // namespace fanhelper
