#include "fans/automatic_mode.h"

#include "fans/fan_messages.h"
#include "fans/fan_timing.h"
#include "fans/manual_mode.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace timing = fan_timing;
namespace messages = fan_messages;

// Returns one fan to automatic mode; a failure message when it cannot.
std::optional<std::string> returnFan(SMC& smc, const Fan& fan) {
    auto plain = smc.write(fan.modeKey, timing::kAutomaticMode);
    if (plain.ok() && waitForNumber(smc, fan.modeKey, timing::kAutomaticMode,
                                    timing::kModeTolerance, timing::kPlainModeWait)) {
        return std::nullopt;
    }
    if (!smc.info(messages::kUnlockKey)) {
        return messages::autoWriteFailed(fan.index, describe(plain));
    }
    auto unlock = writeWithRetry(smc, messages::kUnlockKey, 1, timing::kAutoUnlockAttempts);
    if (!unlock.ok()) {
        return messages::autoUnlockFailed(fan.index, unlock.error().description());
    }
    sleepFor(timing::kAfterUnlockPause);
    for (int attempt = 0; attempt < timing::kUnlockedModeAttempts; ++attempt) {
        auto outcome = smc.write(fan.modeKey, timing::kAutomaticMode);
        if (outcome.ok() && waitForNumber(smc, fan.modeKey, timing::kAutomaticMode,
                                          timing::kModeTolerance, timing::kUnlockedModeWait)) {
            return std::nullopt;
        }
        sleepFor(timing::kUnlockedAttemptPause);
    }
    return messages::thermalManagerRejectedAuto(fan.index);
}

}  // namespace

Result<std::string, FanFailure> performAuto(SMC& smc, const std::vector<Fan>& fans) {
    if (fans.empty()) {
        return FanFailure{messages::kNoFan};
    }
    for (const Fan& fan : fans) {
        if (auto failure = returnFan(smc, fan)) {
            // Ftst stays as it is: a fan that is not back may still need it.
            return FanFailure{*failure};
        }
    }
    // Released only once every fan is back, whichever call set it.
    clearFtstIfHeld(smc);
    return std::string(messages::kAutoSuccess);
}

void bestEffortAuto(SMC& smc, const std::vector<Fan>& fans) {
    for (const Fan& fan : fans) {
        (void)writeWithRetry(smc, fan.modeKey, timing::kAutomaticMode,
                             timing::kBestEffortAutoAttempts);
    }
}

}  // namespace fanhelper
