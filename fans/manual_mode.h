#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "fans/mode_writes.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// "ok" for a successful write, otherwise the error's description.
std::string describe(const Result<void, SMCError>& outcome);

/// Writes until success, at most max(attempts, 1) tries, pausing 0.08 s after
/// every failed try (the last one too). A privilege failure returns at once.
Result<void, SMCError> writeWithRetry(SMC& smc, const std::string& key, double value, int attempts);

/// writeWithRetry for the modes of `group` (fans that share one mode write,
/// see groupsByModeKey), written as writeModes writes them.
Result<void, SMCError> writeModesWithRetry(SMC& smc, const std::vector<Fan>& group, double mode,
                                           int attempts);

/// Polls `key` every 0.15 s until it reads within `tolerance` (inclusive) of
/// `expected`; reads at least once. False when the deadline passes first.
/// `afterEachPause`, when set, runs after every pause of the poll: a set's
/// stop point, so that a stop is heard within one poll, not after the wait.
bool waitForNumber(SMC& smc, const std::string& key, double expected, double tolerance,
                   double timeout, const std::function<void()>& afterEachPause = {});

/// Polls the fan's mode, read as readMode reads it, every 0.15 s until
/// `accepts` its reading; reads at least once. False when the deadline passes
/// first. `afterEachPause` as for waitForNumber.
bool waitForMode(SMC& smc, const Fan& fan, const std::function<bool(double)>& accepts,
                 double timeout, const std::function<void()>& afterEachPause = {});

/// Releases the unlock key Ftst (3 attempts) when it reads above 0.5.
void clearFtstIfHeld(SMC& smc);

/// True when the fan's mode reads strictly within 0.5 of manual (1); an
/// unreadable mode is not manual.
bool readsManual(SMC& smc, const Fan& fan);

/// True when any of `fans` reads manual.
bool anyManual(SMC& smc, const std::vector<Fan>& fans);

/// Puts `fan` into manual mode, unlocking with Ftst when the plain write does
/// not take. True when the unlock was needed. Throws FanFailure.
/// A fan the thermal manager holds (its mode reads 3) goes straight to the
/// unlock on a machine with Ftst: a plain write there may read back as manual
/// once and then be taken back.
/// `beforeUnlock`, when set, is called just before the unlock is tried.
/// Every mode write the SMC accepts joins `writes`, even when it throws. A
/// fan that reads manual while a write of 0 in `writes` may still show is
/// engaged all the same: its manual write takes that write's place.
bool engageManual(SMC& smc, const Fan& fan, ModeWrites& writes,
                  const std::function<void()>& beforeUnlock = {});

/// True when the thermal manager has taken an engaged fan back: its mode
/// reads 3 (system). Asked once more after the fan's target is verified.
bool takenBackBySystem(SMC& smc, const Fan& fan);

/// Engages a fan again that the system took back after its engagement: the
/// unlock path of engageManual, as when the plain write does not take.
/// `unlockUsed` tells whether that engagement already used the unlock; then
/// nothing is left to try and it throws thermal_manager_rejected with the
/// detail "ok". Otherwise it throws FanFailure as engageManual does.
/// Its accepted mode writes join `writes`.
void engageAfterTakeBack(SMC& smc, const Fan& fan, bool unlockUsed, ModeWrites& writes,
                         const std::function<void()>& beforeUnlock = {});

}  // namespace fanhelper
