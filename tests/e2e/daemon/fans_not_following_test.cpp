// The daemon watches the measured speeds of the fans it holds: over a real
// socket, on a machine whose fan 1 ignores its target (its speed stays at
// 2000 rpm) and whose fan 0 spins up at 800 rpm a second; its service runs in
// this process on a clock that jumps while it waits.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/daemon/clocked_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

// The daemon in this process on a clock that jumps while it waits: the
// twenty seconds take no real time.
TEST(FansNotFollowing, AHeldFanWhoseSpeedIgnoresItsTargetIsToldAfterTwentySeconds) {
    FANHELPER_REQUIRE_ROOT();
    ClockedDaemon daemon(exampleMachine("fans-not-following"));
    const std::string& machine = daemon.machine();

    const int fd = connectTo(daemon.socketPath());
    ASSERT_GE(fd, 0);
    daemon.send(fd, "SESSION\nWATCH 60\nSETFAN 0 80\nSETFAN 1 50\n");
    std::string pending;
    EXPECT_EQ(daemon.nextLineStarting(fd, pending, "OK fan_power=80%", 60),
              "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0");
    EXPECT_EQ(daemon.nextLineStarting(fd, pending, "OK fan_power=50%", 60),
              "OK fan_power=50% fans=1 targets=3744rpm mode=manual fan=1");
    const double written = daemon.now();

    // Fan 0 is near its target within seconds; fan 1 never is, and is told
    // of no sooner than 20 s after its target was written.
    EXPECT_EQ(daemon.nextLineStarting(fd, pending, "EVENT {\"fan\":", 40),
              "EVENT {\"fan\":1,\"following\":false,\"target\":3744,\"rpm\":2000}");
    EXPECT_GE(daemon.now() - written, 19.5);
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=80% reasserted=0 owner=session | fan1: setting=50% "
              "reasserted=0 owner=session "
              "following=no\n");
    EXPECT_TRUE(daemon.logs("fan 1: not following target=3744rpm speed=2000rpm\n", 10))
        << daemon.log();

    // The system lets the fan go: its speed follows, and the mark goes.
    ASSERT_TRUE(replaceKeyFields(machine, "F1Ac", "type=fpe2 size=2 attr=0x80 follows=F1Tg"));
    EXPECT_EQ(daemon.nextLineStarting(fd, pending, "EVENT {\"fan\":", 15),
              "EVENT {\"fan\":1,\"following\":true,\"target\":3744,\"rpm\":3744}");
    EXPECT_EQ(daemon.request("HELD"),
              "OK held=2 | fan0: setting=80% reasserted=0 owner=session | fan1: setting=50% "
              "reasserted=0 owner=session\n");
    EXPECT_TRUE(daemon.logs("fan 1: following again target=3744rpm speed=3744rpm\n", 10));
    EXPECT_EQ(daemon.log().find("fan 0: not following"), std::string::npos);
    // The history tells both turns, each once.
    const std::string events = daemon.request("EVENTS 600");
    const size_t lost = events.find("Z not-following fan=1 target=3744 rpm=2000 | ");
    EXPECT_NE(lost, std::string::npos) << events;
    EXPECT_NE(events.find("Z following fan=1\n", lost), std::string::npos) << events;
    EXPECT_EQ(events.find("following fan=0"), std::string::npos) << events;
    ::close(fd);
}

}  // namespace
}  // namespace fanhelper::testing
