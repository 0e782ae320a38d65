// The daemon's slowest hand-back against the time the installed job allows
// for it: launchd's SIGKILL comes the job's ExitTimeOut after SIGTERM, and the
// uninstall waits as long for its AUTO.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "install/installed_daemon.h"
#include "sim/simulated_machine.h"
#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

using testing::FakeClock;

// Two fans in manual mode whose mode never reads 0 again, unlocked or not:
// every return runs the whole unlock path and its thirty attempts.
std::string fanThatNeverReturns(int n) {
    const std::string f = "F" + std::to_string(n);
    return "key " + f + "Ac type=\"flt \" size=4 attr=0x80 value=2000\n" + "key " + f +
           "Tg type=\"flt \" size=4 attr=0xd4 value=2000\n" + "key " + f +
           "Md type=\"ui8 \" size=1 attr=0xd4 value=1 clamp=1..1\n";
}

TEST(HandBackTime, TwoFansThatNeverReturnStillFitInTheJobsExitTimeout) {
    auto machine = makeInMemoryMachine(fanThatNeverReturns(0) + fanThatNeverReturns(1) +
                                           "key Ftst type=\"ui8 \" size=1 attr=0xd4 value=0\n",
                                       "never-returns.machine");
    ASSERT_TRUE(machine) << machine.error().diagnostic();
    std::shared_ptr<SMC> smc = SMC::create(machine.value());
    ASSERT_TRUE(smc);
    const std::vector<Fan> fans = discoverFans(*smc);
    ASSERT_EQ(fans.size(), 2u);

    // As the daemon hands back after SIGTERM: each fan in turn, going on
    // after one that failed.
    FakeClock clock;
    for (const Fan& fan : fans) {
        EXPECT_FALSE(performAutoFan(*smc, fans, fan.index, UnlockRelease::never).ok());
    }
    const double slowest = clock.totalSlept();
    EXPECT_GT(slowest, 60) << "the machine no longer plays the slow path";
    EXPECT_LT(slowest, InstalledDaemon::exitTimeoutSeconds);
}

}  // namespace
}  // namespace fanhelper
