#include "fans/mode_switch.h"

#include <cmath>

#include "fans/fan_keys.h"
#include "fans/fan_messages.h"
#include "fans/fan_timing.h"
#include "fans/manual_mode.h"
#include "fans/mode_access.h"
#include "fans/set_interruption.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace keys = fan_keys;
namespace timing = fan_timing;

// Every step below has written the mode key, so an interrupted switch hands
// this fan to the rollback too.
void stopPoint(const ModeSwitch& how, const Fan& fan, bool unlockWritten) {
    if (how.stopsOnRequest) {
        stopPointOfSet(&fan, unlockWritten);
    }
}

// The pause after the unlock is the longest step of a switch. A thread whose
// own stop request must be heard quickly (the daemon's fan worker, before a
// sleep) pauses in pieces of a poll interval, hearing it after each; one
// sleep otherwise, as the protocol writes it.
void pause(double seconds, const ModeSwitch& how, const Fan& fan, bool unlockWritten) {
    if (!how.stopsOnRequest || !hearsStopRequestOnThisThread()) {
        sleepFor(seconds);
        return;
    }
    const int pieces = static_cast<int>(std::ceil(seconds / timing::kPollInterval - 1e-9));
    for (int piece = 0; piece < pieces; ++piece) {
        sleepFor(seconds / pieces);
        stopPoint(how, fan, unlockWritten);
    }
}

// One write of the switch's mode, kept in `writes` once the SMC accepts it.
Result<void, SMCError> writeKept(SMC& smc, const Fan& fan, double mode, ModeWrites& writes) {
    auto outcome = writeMode(smc, fan, mode);
    if (outcome.ok()) {
        writes.accepted({fan}, mode, now());
    }
    return outcome;
}

}  // namespace

Result<ModeSwitched, FanFailure> switchMode(SMC& smc, const Fan& fan, const ModeSwitch& how,
                                            ModeWrites& writes,
                                            const std::function<void()>& beforeUnlock) {
    auto plain = writeKept(smc, fan, how.mode, writes);
    if (plain.ok()) {
        if (waitForMode(smc, fan, how.reached, timing::kPlainModeWait,
                        [&] { stopPoint(how, fan, false); })) {
            return ModeSwitched::byPlainWrite;
        }
    } else if (how.notPrivilegedFailure && plain.error().kind == SMCError::Kind::notPrivileged) {
        return FanFailure{how.notPrivilegedFailure};
    } else if (how.notPrivilegedFailure && plain.error().kind == SMCError::Kind::refused) {
        // The system withholds the key from root as well: the unlock cannot
        // change that, and nothing else of the fan is touched. (The way back
        // to automatic tries everything it has, as for lack of privilege.)
        return FanFailure{fan_messages::keyRefused(fan.index, plain.error().text)};
    }

    stopPoint(how, fan, false);

    // The plain write was refused or did not stick: machines that guard fan
    // modes behind the thermal manager take them only with Ftst set.
    return switchModeByUnlock(smc, fan, how, describe(plain), writes, beforeUnlock);
}

Result<ModeSwitched, FanFailure> switchModeByUnlock(SMC& smc, const Fan& fan, const ModeSwitch& how,
                                                    const std::string& plainDetail,
                                                    ModeWrites& writes,
                                                    const std::function<void()>& beforeUnlock) {
    if (!smc.info(keys::kUnlockKey)) {
        return FanFailure{how.plainWriteFailed(fan, plainDetail)};
    }
    if (beforeUnlock) {
        beforeUnlock();
    }
    auto unlock = writeWithRetry(smc, keys::kUnlockKey, 1, how.unlockAttempts);
    if (!unlock.ok()) {
        return FanFailure{how.unlockFailed(fan, unlock.error().description())};
    }
    stopPoint(how, fan, true);

    pause(timing::kAfterUnlockPause, how, fan, true);
    stopPoint(how, fan, true);
    std::string detail;
    for (int attempt = 0; attempt < timing::kUnlockedModeAttempts; ++attempt) {
        auto outcome = writeKept(smc, fan, how.mode, writes);
        if (outcome.ok() && waitForMode(smc, fan, how.reached, timing::kUnlockedModeWait,
                                        [&] { stopPoint(how, fan, true); })) {
            return ModeSwitched::afterUnlock;
        }
        detail = describe(outcome);
        sleepFor(timing::kUnlockedAttemptPause);
        stopPoint(how, fan, true);
    }
    return FanFailure{how.rejected(fan, detail)};
}

}  // namespace fanhelper
