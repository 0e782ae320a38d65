/*
 * Both commands refuse an unusable fan choice before touching the SMC, then run one hand-back and
 * turn its result into a success line or a failure.
 */
#include "fans/automatic_mode.h"

#include "fans/fan_choice.h"
#include "fans/fan_messages.h"
#include "fans/hand_back.h"
#include "platform/clock.h"

namespace fanhelper {

Result<std::string, FanFailure> performAuto(SMC& smc, const std::vector<Fan>& fans) {
    if (auto refused = refuseFanChoice(fans, std::nullopt)) {
        return *refused;
    }
    const HandBackResult result = handBack(smc, fans, fans, commandHandBack(now()));
    if (!result.complete()) {
        return FanFailure{fan_messages::autoIncomplete(result.notReturnedList(),
                                                       result.notReturned.front().reason)};
    }
    // A fan that is not back outranks a held Ftst, so this failure is reported only after the
    // check above has passed.
    if (result.unlockLeftHeld) {
        return FanFailure{fan_messages::autoUnlockLeftHeld(*result.unlockLeftHeld)};
    }
    return std::string(fan_messages::kAutoSuccess);
}

Result<std::string, FanFailure> performAutoFan(SMC& smc, const std::vector<Fan>& fans, int fan,
                                               UnlockRelease release) {
    if (auto refused = refuseFanChoice(fans, fan)) {
        return *refused;
    }
    HandBackPlan plan = commandHandBack(now());
    // Another fan still in manual mode may hold its mode only while unlocked.
    plan.mayReleaseUnlock = release == UnlockRelease::whenNoFanManual;
    // The whole list goes in beside the one fan because Ftst's release depends on the others'
    // modes too. The refusal above guarantees that findFan is not null here.
    const HandBackResult result = handBack(smc, fans, {*findFan(fans, fan)}, plan);
    if (!result.complete()) {
        return FanFailure{result.notReturned.front().failure};
    }
    return fan_messages::autoFanSuccess(fan);
}

}  // namespace fanhelper
