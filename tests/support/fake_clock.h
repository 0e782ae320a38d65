#pragma once

#include <vector>

#include "platform/clock.h"

namespace fanhelper::testing {

/// A clock that never blocks: sleepFor() advances time at once and records the
/// requested duration. Installed as the current clock while it lives.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(double start = 1000.0);
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    double now() override { return now_; }
    void sleepFor(double seconds) override;
    /// Moves with now(): 2025-12-19T07:40:00Z at the default start.
    double wallNow() override { return kWallAtStart - 1000.0 + now_; }
    static constexpr double kWallAtStart = 1766130000;

    /// Moves time on without recording a sleep.
    void advance(double seconds) { now_ += seconds; }
    const std::vector<double>& sleeps() const { return sleeps_; }
    void clearSleeps() { sleeps_.clear(); }
    double totalSlept() const;

  private:
    double now_;
    std::vector<double> sleeps_;
};

}  // namespace fanhelper::testing
