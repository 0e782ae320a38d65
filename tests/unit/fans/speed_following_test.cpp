/*
 * Checks the rule that decides whether a fan obeys its target, first on bare numbers and then
 * through the wait that applies it to a simulated machine. The wait cases write targets straight
 * to the machine, let the wait sleep on a fake clock, and compare both the fans it reports and the
 * seconds it slept. No real time passes, so a ten second wait costs the test nothing.
 */
#include "fans/speed_following.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fans/discovery.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper::testing {
namespace {

TEST(SpeedFollowing, AFanFollowsWhenNearItsTargetOrMovingTowardIt) {
    // Range 3000 rpm: the band is 300 rpm.
    const struct {
        // The pairs one rpm apart pin the edges. From 3300 to 3699 the fan is 301 short but has
        // moved 399, so it follows; from 3400 it has moved only 299 and does not.
        const char* name;
        double target, startSpeed, speed;
        bool following;
    } cases[] = {
        {"at the target", 4000, 4000, 4000, true},
        {"within the band", 4000, 1000, 3700, true},
        {"just outside the band, having moved", 4000, 3300, 3699, true},
        {"just outside the band, barely moved", 4000, 3400, 3699, false},
        {"moved the band toward it", 4000, 1000, 1300, true},
        {"moved less than the band", 4000, 1000, 1299, false},
        {"still", 4000, 1000, 1000, false},
        {"moved away", 4000, 1000, 700, false},
        {"slowing toward a lower target", 1000, 4000, 3700, true},
        {"overshoot within the band", 1000, 4000, 700, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the width of the fan's range, not its maximum; a tenth of it is
        // the band.
        EXPECT_EQ(isFollowingTarget(c.target, 3000, c.startSpeed, c.speed), c.following);
    }
}

// Fan 0's speed moves at `rate` rpm a second once its target is written;
// fan 1's stays at 2000 rpm. Both ranges are 2000..5000.
std::string machine(const std::string& rate) {
    // Speed and target both start at 2000, so a fan whose target is never written already counts
    // as following.
    return "key FNum type=\"ui8 \" size=1 value=2\n"
           "key F0Ac type=\"flt \" size=4 follows=F0Tg follow-rate=" +
           rate +
           " value=2000\n"
           "key F0Mn type=\"flt \" size=4 value=2000\n"
           "key F0Mx type=\"flt \" size=4 value=5000\n"
           "key F0Tg type=\"flt \" size=4 value=2000\n"
           "key F0Md type=\"ui8 \" size=1 value=0\n"
           "key F1Ac type=\"flt \" size=4 value=2000\n"
           "key F1Mn type=\"flt \" size=4 value=2000\n"
           "key F1Mx type=\"flt \" size=4 value=5000\n"
           "key F1Tg type=\"flt \" size=4 value=2000\n"
           "key F1Md type=\"ui8 \" size=1 value=0\n";
}

// The slept times follow from the 300 rpm band: at 100 rpm a second it takes 3 s to cover, while
// 20 rpm a second gives only 200 rpm in 10 s, hence the late entry showing 2200.
TEST(SpeedFollowing, TheWaitEndsAsSoonAsEveryFanFollowsAndNamesTheOthersAfterTenSeconds) {
    const struct {
        const char* name;
        std::string rate;
        std::vector<int> fans;  // set to 4000 rpm
        std::vector<NotFollowing> late;
        double slept;
    } cases[] = {
        // A fan already at its target costs no wait at all.
        {"nothing moved", "600", {}, {}, 0},
        // 600 rpm/s: 300 rpm (the band) is covered in the first half second.
        {"a fan on its way", "600", {0}, {}, 0.5},
        {"a slow fan", "100", {0}, {}, 3},
        {"a fan that ignores its target", "600", {0, 1}, {{1, 2000, 4000}}, 10},
        {"too slow for the wait", "20", {0}, {{0, 2200, 4000}}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        MachineFixture m(machine(c.rate));
        for (int fan : c.fans) {
            // Only the target is written and the mode stays 0; the simulated speed follows the
            // target key alone.
            ASSERT_TRUE(m.smc->write("F" + std::to_string(fan) + "Tg", 4000).ok());
        }
        EXPECT_EQ(waitForSpeedsToFollow(*m.smc, discoverFans(*m.smc)), c.late);
        EXPECT_DOUBLE_EQ(clock.totalSlept(), c.slept);
    }
}

}  // namespace
}  // namespace fanhelper::testing
