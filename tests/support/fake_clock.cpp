/*
 * Keeps simulated time in one number that sleeps push forward, and is registered as the current
 * clock from construction until destruction.
 */
#include "tests/support/fake_clock.h"

namespace fanhelper::testing {

FakeClock::FakeClock(double start) : now_(start) {
    setCurrentClock(this);
}

FakeClock::~FakeClock() {
    setCurrentClock(nullptr);
}

void FakeClock::sleepFor(double seconds) {
    sleeps_.push_back(seconds);
    // A zero or negative request is recorded but does not move time.
    if (seconds > 0) {
        now_ += seconds;
    }
}

double FakeClock::totalSlept() const {
    double total = 0;
    for (double s : sleeps_) {
        total += s;
    }
    return total;
}

}  // namespace fanhelper::testing
