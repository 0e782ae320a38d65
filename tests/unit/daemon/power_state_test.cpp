#include "daemon/power_state.h"

#include <gtest/gtest.h>

namespace fanhelper {
namespace {

TEST(PowerState, ASleepDuringTheWakesReapplyEndsNothingAndTheNextWakeReappliesAgain) {
    PowerState power;
    EXPECT_FALSE(power.hasWoken());  // a wake without a sleep changes nothing
    power.willSleep();
    EXPECT_TRUE(power.withSystem());
    ASSERT_TRUE(power.hasWoken());
    EXPECT_FALSE(power.hasWoken());  // already waking
    const uint64_t first = power.lastSleep();
    power.willSleep();  // a second sleep while the first wake's re-apply runs
    EXPECT_EQ(power.phase(), PowerPhase::sleeping);
    EXPECT_FALSE(power.reapplyEnded(first));
    EXPECT_EQ(power.phase(), PowerPhase::sleeping);
    ASSERT_TRUE(power.hasWoken());
    EXPECT_FALSE(power.reapplyEnded(first));
    EXPECT_TRUE(power.reapplyEnded(power.lastSleep()));
    EXPECT_EQ(power.phase(), PowerPhase::awake);
    EXPECT_FALSE(power.withSystem());
}

}  // namespace
}  // namespace fanhelper
