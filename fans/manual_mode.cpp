#include "fans/manual_mode.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "fans/fan_keys.h"
#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/fan_timing.h"
#include "fans/mode_access.h"
#include "fans/mode_switch.h"
#include "fans/set_interruption.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace keys = fan_keys;
namespace modes = fan_modes;
namespace timing = fan_timing;
namespace messages = fan_messages;

// Deadlines are compared against times summed from many short pauses, whose
// rounding error can leave a poll a few ulps short of a deadline it has in
// truth reached. A microsecond of slack keeps such a poll from counting as
// "still before the deadline"; it is far below any wait of the protocol.
constexpr double kDeadlineSlack = 1e-6;

// A refusal for lack of privilege, to root or not: retrying cannot cure it.
bool isNotPrivileged(const Result<void, SMCError>& outcome) {
    return !outcome.ok() && (outcome.error().kind == SMCError::Kind::notPrivileged ||
                             outcome.error().kind == SMCError::Kind::refused);
}

// A plain write refused for lack of privilege ends at once: the unlock would
// be refused too. Once Ftst is set it stays set, whatever happens: the caller
// decides when to release it, after every fan that needs it has been handled.
constexpr ModeSwitch kToManual{
    modes::kManualMode,
    modes::isManualMode,
    timing::kManualUnlockAttempts,
    messages::kRootRequired,
    [](const Fan& f, const std::string& detail) {
        return messages::modeWriteFailed(f.index, detail, modeKeyText(f));
    },
    [](const Fan& f, const std::string& detail) { return messages::unlockFailed(f.index, detail); },
    [](const Fan& f, const std::string& detail) {
        return messages::thermalManagerRejected(f.index, detail);
    },
    /*stopsOnRequest=*/true,
};

// Strictly within the tolerance; the waits of switchMode accept the bound
// itself.
bool isStrictlyManual(const std::optional<double>& mode) {
    return mode && std::fabs(*mode - modes::kManualMode) < modes::kModeTolerance;
}

// A plain write to a fan the thermal manager holds can read back as manual
// once and be taken back within a cycle, so such a fan goes straight to the
// unlock, where there is one; without Ftst the plain write is all there is.
bool heldBySystemWithUnlock(SMC& smc, const std::optional<double>& mode) {
    return mode && modes::isSystemMode(*mode) && smc.info(keys::kUnlockKey).ok();
}

ModeSwitched orThrow(const Result<ModeSwitched, FanFailure>& switched) {
    if (!switched.ok()) {
        throw switched.error();
    }
    return switched.value();
}

Result<void, SMCError> retryWrite(const std::function<Result<void, SMCError>()>& write,
                                  int attempts) {
    const int tries = attempts < 1 ? 1 : attempts;
    for (int attempt = 1;; ++attempt) {
        auto outcome = write();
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

bool pollReading(const std::function<std::optional<double>()>& read,
                 const std::function<bool(double)>& accepts, double timeout,
                 const std::function<void()>& afterEachPause) {
    const double deadline = now() + timeout;
    for (;;) {
        auto number = read();
        if (number && accepts(*number)) {
            return true;
        }
        sleepFor(timing::kPollInterval);
        if (afterEachPause) {
            afterEachPause();
        }
        if (!(now() < deadline - kDeadlineSlack)) {
            return false;
        }
    }
}

}  // namespace

std::string describe(const Result<void, SMCError>& outcome) {
    return outcome.ok() ? messages::kWriteOk : outcome.error().description();
}

Result<void, SMCError> writeWithRetry(SMC& smc, const std::string& key, double value,
                                      int attempts) {
    return retryWrite([&] { return smc.write(key, value); }, attempts);
}

Result<void, SMCError> writeModesWithRetry(SMC& smc, const std::vector<Fan>& group, double mode,
                                           int attempts) {
    return retryWrite([&] { return writeModes(smc, group, mode); }, attempts);
}

bool waitForNumber(SMC& smc, const std::string& key, double expected, double tolerance,
                   double timeout, const std::function<void()>& afterEachPause) {
    return pollReading([&] { return smc.readNumber(key); },
                       [&](double number) { return std::fabs(number - expected) <= tolerance; },
                       timeout, afterEachPause);
}

bool waitForMode(SMC& smc, const Fan& fan, const std::function<bool(double)>& accepts,
                 double timeout, const std::function<void()>& afterEachPause) {
    return pollReading([&] { return readMode(smc, fan); }, accepts, timeout, afterEachPause);
}

void clearFtstIfHeld(SMC& smc) {
    auto held = smc.readNumber(keys::kUnlockKey);
    if (held && *held > modes::kUnlockHeldAbove) {
        (void)writeWithRetry(smc, keys::kUnlockKey, 0, timing::kReleaseAttempts);
    }
}

bool readsManual(SMC& smc, const Fan& fan) {
    return isStrictlyManual(readMode(smc, fan));
}

bool anyManual(SMC& smc, const std::vector<Fan>& fans) {
    return std::any_of(fans.begin(), fans.end(),
                       [&](const Fan& fan) { return readsManual(smc, fan); });
}

bool engageManual(SMC& smc, const Fan& fan, ModeWrites& writes,
                  const std::function<void()>& beforeUnlock) {
    // Between two fans nothing of this one is written yet.
    stopPointOfSet();
    const std::optional<double> current = readMode(smc, fan);
    if (isStrictlyManual(current) && !writes.returnStillToShow(fan.index, now())) {
        return false;
    }
    if (heldBySystemWithUnlock(smc, current)) {
        // No plain write is made; Ftst is there, so its detail is never shown.
        orThrow(switchModeByUnlock(smc, fan, kToManual, messages::kWriteOk, writes, beforeUnlock));
        return true;
    }
    return orThrow(switchMode(smc, fan, kToManual, writes, beforeUnlock)) ==
           ModeSwitched::afterUnlock;
}

bool takenBackBySystem(SMC& smc, const Fan& fan) {
    const std::optional<double> current = readMode(smc, fan);
    return current && modes::isSystemMode(*current);
}

void engageAfterTakeBack(SMC& smc, const Fan& fan, bool unlockUsed, ModeWrites& writes,
                         const std::function<void()>& beforeUnlock) {
    if (unlockUsed) {
        // Taken back with Ftst held: there is nothing left to try.
        throw FanFailure{messages::thermalManagerRejected(fan.index, messages::kWriteOk)};
    }
    // The fan is the system's again and nothing of it is written since.
    stopPointOfSet();
    // The plain write took, as far as its wait could tell.
    orThrow(switchModeByUnlock(smc, fan, kToManual, messages::kWriteOk, writes, beforeUnlock));
}

}  // namespace fanhelper
