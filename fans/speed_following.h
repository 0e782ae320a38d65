#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "smc/smc.h"

namespace fanhelper {

/// The share of a fan's range (highest - lowest) that counts as near its
/// target, and as a real move toward it: 10 %.
inline constexpr double kFollowingBand = 0.10;

/// Whether a fan whose measured speed was `startSpeed` when its target was
/// verified is following that target now: its speed is within the band of
/// the target, or it has come nearer the target by at least the band since.
/// A speed that drifts by less than the band is no move: a fan held at the
/// system's own speed wavers too. `range` is highest - lowest.
bool isFollowingTarget(double target, double range, double startSpeed, double speed);

/// A fan whose speed did not follow its target within the wait.
struct NotFollowing {
    int index = 0;
    double speed = 0;
    double target = 0;

    bool operator==(const NotFollowing&) const = default;
};

/// After a set: reads each of `fans`' target, range and measured speed, then
/// reads the speeds every 0.5 s (on the clock seam) until every fan follows
/// its target (isFollowingTarget) or 10 s have passed, or a stop signal is
/// caught. A fan already following ends its wait at once, so a set whose
/// fans follow costs one look. The fans that still do not follow, in order;
/// a fan whose keys cannot be read is left out (nothing to judge).
std::vector<NotFollowing> waitForSpeedsToFollow(SMC& smc, const std::vector<Fan>& fans);

}  // namespace fanhelper
