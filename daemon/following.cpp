/*
 * Judges whether held fans reach the speeds written for them. A write arms one watch per fan, a
 * look fills in the range once and compares speeds, and only changed verdicts come out. The watch
 * map carries the state between calls, so a look at a fan without a watch is ignored.
 */
#include "daemon/following.h"

#include <cmath>

namespace fanhelper {

std::optional<bool> judgeFollowing(const FollowingWatch& watch, std::optional<double> speed,
                                   double now) {
    if (!speed || !watch.range || !std::isfinite(*speed)) {
        return std::nullopt;
    }
    // Tested before the grace, so a fan already near needs no wait. With a range of 4000 and a
    // target of 3000, 2700 rpm passes and 2500 does not.
    if (std::fabs(*speed - watch.target) <= kFollowingNear * std::fabs(*watch.range)) {
        return true;
    }
    if (now - watch.writtenAt < kFollowingGrace) {
        return std::nullopt;
    }
    return false;
}

void FollowingWatcher::written(const std::map<int, double>& targets, double now) {
    for (const auto& [fan, target] : targets) {
        FollowingWatch& watch = watches_[fan];
        watch.target = target;
        watch.writtenAt = now;
        // Until a look brings a range again, judgeFollowing gives no verdict for this fan.
        watch.range.reset();
    }
}

void FollowingWatcher::keepOnly(const std::set<int>& held) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        it = held.count(it->first) != 0 ? std::next(it) : watches_.erase(it);
    }
}

bool FollowingWatcher::needsRange(int fan) const {
    auto it = watches_.find(fan);
    return it != watches_.end() && !it->second.range;
}

std::vector<FollowingChange> FollowingWatcher::looked(const std::vector<SpeedLook>& looks,
                                                      double now) {
    std::vector<FollowingChange> changes;
    for (const SpeedLook& look : looks) {
        auto it = watches_.find(look.fan);
        if (it == watches_.end()) {
            continue;
        }
        FollowingWatch& watch = it->second;
        if (!watch.range && look.range) {
            watch.range = look.range;
        }
        const std::optional<bool> verdict = judgeFollowing(watch, look.speed, now);
        if (verdict && *verdict != watch.following) {
            watch.following = *verdict;
            // A verdict exists only when the speed was read, so look.speed holds a value here.
            changes.push_back({look.fan, watch.following, watch.target, *look.speed});
        }
    }
    return changes;
}

std::set<int> FollowingWatcher::notFollowing() const {
    std::set<int> fans;
    for (const auto& [fan, watch] : watches_) {
        if (!watch.following) {
            fans.insert(fan);
        }
    }
    return fans;
}

}  // namespace fanhelper
