#pragma once

#include <initializer_list>
#include <vector>

namespace fanhelper::testing {

/// Builds expected sleep sequences: Sleeps().polls(11).then(3.0).
class Sleeps {
  public:
    /// `count` poll intervals of 0.15 s.
    Sleeps& polls(int count) { return repeat(0.15, count); }
    /// `count` pauses of 0.08 s after failed write tries.
    Sleeps& retryPauses(int count) { return repeat(0.08, count); }
    Sleeps& then(double seconds) { return repeat(seconds, 1); }
    Sleeps& repeat(double seconds, int count) {
        for (int i = 0; i < count; ++i) {
            sleeps_.push_back(seconds);
        }
        return *this;
    }
    /// `count` unlocked attempts that never settle: the 0.75 s wait (5 polls)
    /// and the 0.15 s pause after the attempt.
    Sleeps& unsettledUnlockedAttempts(int count) {
        for (int i = 0; i < count; ++i) {
            polls(5).then(0.15);
        }
        return *this;
    }
    operator std::vector<double>() const { return sleeps_; }

  private:
    std::vector<double> sleeps_;
};

}  // namespace fanhelper::testing
