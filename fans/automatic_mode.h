#pragma once

#include <string>
#include <vector>

#include "fans/fan.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// Returns every fan to automatic control, unlocking with Ftst where needed,
/// and releases Ftst after the last fan. "OK fans=automatic" or a failure.
Result<std::string, FanFailure> performAuto(SMC& smc, const std::vector<Fan>& fans);

/// Whether a return of one fan may release Ftst afterwards.
enum class UnlockRelease {
    /// When none of the fans reads manual any more.
    whenNoFanManual,
    /// Never: the caller decides, as one that did not set it must not take it.
    never,
};

/// Returns the fan whose index is `fan` to automatic control as performAuto
/// does, leaving the others as they are. Ftst is released afterwards only
/// when `release` allows it and none of `fans` reads manual any more. "OK fan=N mode=automatic",
/// "no_fan" when there are no fans, "no_such_fan fan=N" (neither reads or
/// writes anything) or a failure.
Result<std::string, FanFailure> performAutoFan(
    SMC& smc, const std::vector<Fan>& fans, int fan,
    UnlockRelease release = UnlockRelease::whenNoFanManual);

/// Writes 0 into every fan's mode (5 attempts per write), ignoring outcomes.
/// The fans one FS! mask forces are cleared together, in a single write.
void bestEffortAuto(SMC& smc, const std::vector<Fan>& fans);

/// The rollback of a set: bestEffortAuto, then a wait of up to 1.6 s in all
/// for the modes to read automatic, since a mode may show its write late.
/// Returns the fans whose mode does, in list order.
std::vector<Fan> rollBackToAutomatic(SMC& smc, const std::vector<Fan>& fans);

}  // namespace fanhelper
