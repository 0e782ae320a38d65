#pragma once

#include <string>
#include <vector>

#include "fans/fan.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// Returns every fan to automatic control with the hand-back of a command
/// (fans/hand_back.h): each fan is tried, unlocking with Ftst where needed,
/// and what failed is tried again for a while; Ftst is released once no fan
/// reads manual. "OK fans=automatic", or
/// "auto_incomplete fans=<i,j> detail=<first reason>" naming the fans that
/// are not back, or, every fan back and Ftst still held at the deadline,
/// "auto_incomplete fans= detail=ftst_<reason>".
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
/// writes anything) or the failure of its last attempt.
Result<std::string, FanFailure> performAutoFan(
    SMC& smc, const std::vector<Fan>& fans, int fan,
    UnlockRelease release = UnlockRelease::whenNoFanManual);

}  // namespace fanhelper
