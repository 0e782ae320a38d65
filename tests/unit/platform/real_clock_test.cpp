// The real clock behind the time seam, which every other test replaces.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/clock.h"

namespace fanhelper {
namespace {

TEST(RealClock, SleepsForTheWholeDurationFractionIncluded) {
    const auto start = std::chrono::steady_clock::now();
    const double before = now();
    // Below one second, so a sleep that dropped the fraction would not sleep.
    sleepFor(0.3);
    const double slept =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(slept, 0.3);
    EXPECT_LT(slept, 1.0);
    EXPECT_GE(now() - before, 0.3);
}

TEST(RealClock, ZeroNegativeAndNotANumberDoNotSleep) {
    const auto start = std::chrono::steady_clock::now();
    sleepFor(0);
    sleepFor(-5);
    sleepFor(std::numeric_limits<double>::quiet_NaN());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.1);
}

}  // namespace
}  // namespace fanhelper
