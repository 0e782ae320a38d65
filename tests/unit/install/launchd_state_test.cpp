/*
 * Feeds canned launchctl replies, a status with its output text, to the two parsers and checks
 * what they extract. One reads a single job's listing, the other the list of disabled services,
 * and a non-zero status means that the text holds no answer.
 */
#include "install/launchd_state.h"

#include <gtest/gtest.h>

namespace fanhelper {
namespace {

// The nested "state = waiting" comes after the job's own state, so taking the last match would be
// wrong. The pid follows the nested block, so reading has to go on past it.
TEST(JobStateFrom, ReadsTheJobsOwnStatePidAndLastExit) {
    // The shape launchd prints; a nested block's state is not the job's.
    const LaunchdJobState running = jobStateFrom(
        {0,
         "system/com.tarnwick.fanhelper = {\n\tactive count = 1\n\tpath = /L/x.plist\n"
         "\tstate = running\n\n\tendpoints = {\n\t\tstate = waiting\n\t}\n\tpid = 412\n"
         "\tlast exit code = (never exited)\n}\n"});
    EXPECT_TRUE(running.loaded);
    EXPECT_TRUE(running.running());
    EXPECT_EQ(running.pid, 412);
    EXPECT_EQ(running.lastExit, "(never exited)");

    const LaunchdJobState ended = jobStateFrom(
        {0, "system/x = {\n\tstate = not running\n\tlast exit code = 78: EX_CONFIG\n}\n"});
    EXPECT_FALSE(ended.running());
    EXPECT_EQ(ended.pid, std::nullopt);
    EXPECT_EQ(ended.lastExit, "78: EX_CONFIG");

    // With no exit code line in the listing, the terminating signal supplies the last exit text.
    EXPECT_EQ(
        jobStateFrom({0, "system/x = {\n\tlast terminating signal = Killed: 9\n}\n"}).lastExit,
        "Killed: 9");
    EXPECT_FALSE(jobStateFrom({113, "Could not find service"}).loaded);
}

TEST(OverrideFrom, TheLabelsEntryInEitherSpelling) {
    // An empty optional means the list could not be obtained, while none means it was read and has
    // no entry for the label.
    const struct {
        LaunchctlResult reply;
        std::optional<LaunchdOverride> entry;
    } cases[] = {
        {{0, "disabled services = {\n\t\"com.tarnwick.fanhelper\" => disabled\n}\n"},
         LaunchdOverride::disabled},
        {{0, "disabled services = {\n\t\"com.tarnwick.fanhelper\" => true\n}\n"},
         LaunchdOverride::disabled},
        {{0, "disabled services = {\n\t\"com.tarnwick.fanhelper\" => enabled\n}\n"},
         LaunchdOverride::enabled},
        {{0, "disabled services = {\n\t\"com.tarnwick.fanhelper\" => false\n}\n"},
         LaunchdOverride::enabled},
        // Another label that merely starts the same is not the job's.
        {{0, "disabled services = {\n\t\"com.tarnwick.fanhelper.x\" => disabled\n}\n"},
         LaunchdOverride::none},
        {{0, "disabled services = {\n}\n"}, LaunchdOverride::none},
        {{64, "Unrecognized subcommand"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases carry no name, so the reply text identifies a failing one.
        SCOPED_TRACE(c.reply.output);
        EXPECT_EQ(overrideFrom(c.reply, "com.tarnwick.fanhelper"), c.entry);
    }
}

}  // namespace
}  // namespace fanhelper
