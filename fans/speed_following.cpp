/*
 * Judges by measured speed whether fans obey the targets their SMC keys hold. Target, range and
 * starting speed are read once per fan, then only speeds are polled against that snapshot until
 * all follow, time runs out or a stop signal comes.
 */
#include "fans/speed_following.h"

#include <cmath>

#include "fans/fan_timing.h"
#include "fans/reports.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"

namespace fanhelper {
namespace {

struct Watched {
    int index = 0;
    std::string actualKey;
    double target = 0;
    double range = 0;
    double startSpeed = 0;
    double speed = 0;
    bool following = false;
};

std::optional<Watched> startWatching(SMC& smc, const Fan& fan) {
    auto target = smc.readNumber(fan.targetKey);
    auto lowest = readOptional(smc, fan.minKey);
    auto highest = readOptional(smc, fan.maxKey);
    auto speed = smc.readNumber(fan.actualKey);
    if (!target || !lowest || !highest || !speed) {
        return std::nullopt;
    }
    Watched watched{fan.index, fan.actualKey, *target, *highest - *lowest, *speed, *speed, false};
    // Start and current speed are equal here, so with a nonzero range only nearness to the target
    // can pass.
    watched.following = isFollowingTarget(*target, watched.range, *speed, *speed);
    return watched;
}

}  // namespace

bool isFollowingTarget(double target, double range, double startSpeed, double speed) {
    const double band = kFollowingBand * std::fabs(range);
    const double gap = std::fabs(speed - target);
    // With target 4000 and range 5000 the band is 500: 3500 passes as near, and a start of 2000
    // passes at 2500, its gap down from 2000 to 1500.
    return gap <= band || std::fabs(startSpeed - target) - gap >= band;
}

std::vector<NotFollowing> waitForSpeedsToFollow(SMC& smc, const std::vector<Fan>& fans) {
    std::vector<Watched> watched;
    for (const Fan& fan : fans) {
        if (auto one = startWatching(smc, fan)) {
            watched.push_back(*one);
        }
    }
    const double deadline = now() + fan_timing::kFollowingWait;
    auto waiting = [&] {
        for (const Watched& one : watched) {
            if (!one.following) {
                return true;
            }
        }
        return false;
    };
    while (waiting() && stopSignal() == 0 && now() < deadline) {
        sleepFor(fan_timing::kFollowingPoll);
        for (Watched& one : watched) {
            // A fan that passed once is not read again, even if it drifts later.
            if (one.following) {
                continue;
            }
            // A failed read keeps the last known speed; the next round tries again.
            if (auto speed = smc.readNumber(one.actualKey)) {
                one.speed = *speed;
                one.following = isFollowingTarget(one.target, one.range, one.startSpeed, *speed);
            }
        }
    }
    // A stop signal also ends up here, so fans still pending then are reported too.
    std::vector<NotFollowing> late;
    for (const Watched& one : watched) {
        if (!one.following) {
            late.push_back({one.index, one.speed, one.target});
        }
    }
    return late;
}

}  // namespace fanhelper
