#include "fans/manual_mode.h"

#include <cmath>

#include "fans/fan_messages.h"
#include "fans/fan_timing.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace timing = fan_timing;
namespace messages = fan_messages;

// Deadlines are compared against times summed from many short pauses, whose
// rounding error can leave a poll a few ulps short of a deadline it has in
// truth reached. A microsecond of slack keeps such a poll from counting as
// "still before the deadline"; it is far below any wait of the protocol.
constexpr double kDeadlineSlack = 1e-6;

bool isNotPrivileged(const Result<void, SMCError>& outcome) {
    return !outcome.ok() && outcome.error().kind == SMCError::Kind::notPrivileged;
}

}  // namespace

std::string describe(const Result<void, SMCError>& outcome) {
    return outcome.ok() ? messages::kWriteOk : outcome.error().description();
}

Result<void, SMCError> writeWithRetry(SMC& smc, const std::string& key, double value,
                                      int attempts) {
    const int tries = attempts < 1 ? 1 : attempts;
    for (int attempt = 1;; ++attempt) {
        auto outcome = smc.write(key, value);
        if (outcome.ok() || isNotPrivileged(outcome)) {
            // Retrying cannot cure a missing privilege.
            return outcome;
        }
        sleepFor(timing::kRetryPause);
        if (attempt >= tries) {
            return outcome;
        }
    }
}

bool waitForNumber(SMC& smc, const std::string& key, double expected, double tolerance,
                   double timeout) {
    const double deadline = now() + timeout;
    for (;;) {
        auto number = smc.readNumber(key);
        if (number && std::fabs(*number - expected) <= tolerance) {
            return true;
        }
        sleepFor(timing::kPollInterval);
        if (!(now() < deadline - kDeadlineSlack)) {
            return false;
        }
    }
}

void clearFtstIfHeld(SMC& smc) {
    auto held = smc.readNumber(messages::kUnlockKey);
    if (held && *held > timing::kUnlockHeldAbove) {
        (void)writeWithRetry(smc, messages::kUnlockKey, 0, timing::kReleaseAttempts);
    }
}

bool engageManual(SMC& smc, const Fan& fan) {
    // Already manual only when strictly within the tolerance; the waits below
    // accept the bound itself.
    auto current = smc.readNumber(fan.modeKey);
    if (current && std::fabs(*current - timing::kManualMode) < timing::kModeTolerance) {
        return false;
    }

    auto plain = smc.write(fan.modeKey, timing::kManualMode);
    if (plain.ok()) {
        if (waitForNumber(smc, fan.modeKey, timing::kManualMode, timing::kModeTolerance,
                          timing::kPlainModeWait)) {
            return false;
        }
    } else if (isNotPrivileged(plain)) {
        throw FanFailure{messages::kRootRequired};
    }

    // The plain write was refused or did not stick: machines that guard fan
    // modes behind the thermal manager take them only with Ftst set.
    if (!smc.info(messages::kUnlockKey)) {
        throw FanFailure{messages::modeWriteFailed(fan.index, describe(plain), fan.modeKey)};
    }
    auto unlock = writeWithRetry(smc, messages::kUnlockKey, 1, timing::kManualUnlockAttempts);
    if (!unlock.ok()) {
        throw FanFailure{messages::unlockFailed(fan.index, unlock.error().description())};
    }

    // Ftst stays set from here on, whatever happens: the caller decides when
    // to release it, after every fan that needs it has been handled.
    sleepFor(timing::kAfterUnlockPause);
    std::string detail;
    for (int attempt = 0; attempt < timing::kUnlockedModeAttempts; ++attempt) {
        auto outcome = smc.write(fan.modeKey, timing::kManualMode);
        if (outcome.ok() && waitForNumber(smc, fan.modeKey, timing::kManualMode,
                                          timing::kModeTolerance, timing::kUnlockedModeWait)) {
            return true;
        }
        detail = describe(outcome);
        sleepFor(timing::kUnlockedAttemptPause);
    }
    throw FanFailure{messages::thermalManagerRejected(fan.index, detail)};
}

}  // namespace fanhelper
