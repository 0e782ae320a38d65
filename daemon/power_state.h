#pragma once

#include <cstdint>

namespace fanhelper {

/// Where the machine's power stands for the fans.
enum class PowerPhase {
    /// The daemon's settings are in force.
    awake,
    /// A sleep notice came: the fans are the system's until the wake.
    sleeping,
    /// The machine woke: the settings wait for the system to bring the fans
    /// up, then are applied again.
    waking,
};

/// The machine's power as the daemon follows it, on the loop thread: every
/// transition is here (awake → sleeping on a notice, sleeping → waking on the
/// wake, waking → awake once the wake's re-apply has ended; a sleep notice
/// in any phase goes to sleeping). Each sleep has a number, which the wake's
/// re-apply carries, so that a re-apply that a second sleep interrupted
/// ends nothing. Plain data.
class PowerState {
  public:
    PowerPhase phase() const { return phase_; }
    /// From a sleep notice until the wake's re-apply has ended: the system
    /// has the fans, nothing of theirs counts as taken back.
    bool withSystem() const { return phase_ != PowerPhase::awake; }

    /// A sleep notice: to sleeping, from any phase.
    void willSleep();
    /// The wake notice: sleeping → waking (true); in another phase nothing
    /// changes (false).
    bool hasWoken();
    /// The number the wake's re-apply carries: that of the last sleep.
    uint64_t lastSleep() const { return sleeps_; }
    /// The re-apply after sleep `sleep` has ended: waking → awake when no
    /// sleep came since (true); otherwise nothing changes (false).
    bool reapplyEnded(uint64_t sleep);

  private:
    PowerPhase phase_ = PowerPhase::awake;
    uint64_t sleeps_ = 0;
};

}  // namespace fanhelper
