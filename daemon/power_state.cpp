/*
 * Holds the transitions of the power phase and counts the sleeps.
 */
#include "daemon/power_state.h"

namespace fanhelper {

void PowerState::willSleep() {
    phase_ = PowerPhase::sleeping;
    ++sleeps_;
}

bool PowerState::hasWoken() {
    if (phase_ != PowerPhase::sleeping) {
        return false;
    }
    phase_ = PowerPhase::waking;
    return true;
}

bool PowerState::reapplyEnded(uint64_t sleep) {
    // Sleep 1's re-apply ending after sleep 2 began finds sleeps_ at 2 and changes nothing.
    if (phase_ != PowerPhase::waking || sleep != sleeps_) {
        return false;
    }
    phase_ = PowerPhase::awake;
    return true;
}

}  // namespace fanhelper
