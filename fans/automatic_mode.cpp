#include "fans/automatic_mode.h"

#include <algorithm>

#include "fans/fan_choice.h"
#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/fan_timing.h"
#include "fans/manual_mode.h"
#include "fans/mode_access.h"
#include "fans/mode_switch.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace modes = fan_modes;
namespace timing = fan_timing;
namespace messages = fan_messages;

// A refused plain write goes on to the unlock even for lack of privilege, and
// the final rejection names no detail. A fan whose thermal manager takes it
// back into its own mode 3 when 0 is written has returned as well.
constexpr ModeSwitch kToAutomatic{
    modes::kAutomaticMode,
    modes::isAutomaticMode,
    timing::kAutoUnlockAttempts,
    nullptr,
    [](const Fan& fan, const std::string& detail) {
        return messages::autoWriteFailed(fan.index, detail);
    },
    [](const Fan& fan, const std::string& detail) {
        return messages::autoUnlockFailed(fan.index, detail);
    },
    [](const Fan& fan, const std::string&) {
        return messages::thermalManagerRejectedAuto(fan.index);
    },
    /*stopsOnRequest=*/false,
};

// A fan the system holds in mode 3 is under automatic control already: a
// written 0 cannot settle at 0 there and would only send the return on to
// the unlock and its retries, so it is left alone.
Result<void, FanFailure> returnToAutomatic(SMC& smc, const Fan& fan) {
    if (auto mode = readMode(smc, fan); mode && modes::isSystemMode(*mode)) {
        return {};
    }
    auto switched = switchMode(smc, fan, kToAutomatic);
    if (!switched.ok()) {
        return switched.error();
    }
    return {};
}

}  // namespace

Result<std::string, FanFailure> performAuto(SMC& smc, const std::vector<Fan>& fans) {
    if (auto refused = refuseFanChoice(fans, std::nullopt)) {
        return *refused;
    }
    for (const Fan& fan : fans) {
        auto switched = returnToAutomatic(smc, fan);
        if (!switched.ok()) {
            // Ftst stays as it is: a fan that is not back may still need it.
            return switched.error();
        }
    }
    // Released only once every fan is back, whichever call set it.
    clearFtstIfHeld(smc);
    return std::string(messages::kAutoSuccess);
}

Result<std::string, FanFailure> performAutoFan(SMC& smc, const std::vector<Fan>& fans, int fan,
                                               UnlockRelease release) {
    if (auto refused = refuseFanChoice(fans, fan)) {
        return *refused;
    }
    auto switched = returnToAutomatic(smc, *findFan(fans, fan));
    if (!switched.ok()) {
        return switched.error();
    }
    // Another fan still in manual mode may hold its mode only while unlocked.
    if (release == UnlockRelease::whenNoFanManual && !anyManual(smc, fans)) {
        clearFtstIfHeld(smc);
    }
    return messages::autoFanSuccess(fan);
}

void bestEffortAuto(SMC& smc, const std::vector<Fan>& fans) {
    for (const std::vector<Fan>& group : groupsByModeKey(fans)) {
        (void)writeModesWithRetry(smc, group, modes::kAutomaticMode,
                                  timing::kBestEffortAutoAttempts);
    }
}

std::vector<Fan> rollBackToAutomatic(SMC& smc, const std::vector<Fan>& fans) {
    bestEffortAuto(smc, fans);
    // One deadline for all: the writes were made together.
    const double deadline = now() + timing::kRollbackWait;
    std::vector<Fan> returned;
    for (const Fan& fan : fans) {
        if (waitForMode(smc, fan, modes::isAutomaticMode, std::max(0.0, deadline - now()))) {
            returned.push_back(fan);
        }
    }
    return returned;
}

}  // namespace fanhelper
