#include "daemon/daemon_settings.h"

#include <gtest/gtest.h>

#include "protocol/fan_daemon.h"

namespace fanhelper {
namespace {

TEST(DaemonSettings, FirstOptionWinsAndBadUidsMeanRootOnly) {
    const std::string fallback(FanDaemon::socketPath);
    struct Case {
        std::vector<std::string> arguments;
        DaemonSettings expected;
    };
    const Case cases[] = {
        // No options: the default socket, root only.
        {{"--daemon"}, {fallback, 0}},
        {{"--daemon", "--socket", "/tmp/s", "--allowed-uid", "501"}, {"/tmp/s", 501}},
        // Values that do not read as an unsigned 32-bit decimal give 0.
        {{"--allowed-uid", "abc"}, {fallback, 0}},
        {{"--allowed-uid", "-5"}, {fallback, 0}},
        {{"--allowed-uid", "4294967296"}, {fallback, 0}},
        {{"--allowed-uid", ""}, {fallback, 0}},
        // A plus sign, minus zero, and the top of the range read.
        {{"--allowed-uid", "+501"}, {fallback, 501}},
        {{"--allowed-uid", "-0"}, {fallback, 0}},
        {{"--allowed-uid", "4294967295"}, {fallback, 4294967295u}},
        // An option as the last argument is ignored.
        {{"--daemon", "--socket"}, {fallback, 0}},
        {{"--daemon", "--allowed-uid"}, {fallback, 0}},
        // Only the first occurrence counts.
        {{"--socket", "/a", "--socket", "/b"}, {"/a", 0}},
        {{"--allowed-uid", "7", "--allowed-uid", "8"}, {fallback, 7}},
        // The value after --socket is taken whatever it looks like.
        {{"--socket", "--allowed-uid", "5"}, {"--allowed-uid", 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        const DaemonSettings settings = daemonSettings(c.arguments);
        EXPECT_EQ(settings.socketPath, c.expected.socketPath);
        EXPECT_EQ(settings.allowedUid, c.expected.allowedUid);
    }
}

TEST(DaemonSettings, AHistoryFileIsAnAbsolutePathOfAFile) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"--daemon"}, ""},
        {{"--history-file", "/var/db/fan history"}, "/var/db/fan history"},
        {{"--history-file", "/a", "--history-file", "/b"}, "/a"},
        {{"--history-file"}, std::nullopt},
        {{"--history-file", ""}, std::nullopt},
        {{"--history-file", "/"}, std::nullopt},
        {{"--history-file", "relative/path"}, std::nullopt},
        {{"--history-file", "/var/db/"}, std::nullopt},
        {{"--history-file", "/var/db/a\nb"}, std::nullopt},
        {{"--history-file", "/var/\xff"}, std::nullopt},
        {{"--history-file", "/" + std::string(1023, 'a')}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(daemonSettings(c.arguments).historyFile, c.expected);
    }
}

}  // namespace
}  // namespace fanhelper
