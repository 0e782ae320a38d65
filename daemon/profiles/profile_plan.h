#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/curves/curve.h"
#include "daemon/profiles/profile.h"
#include "fans/fan.h"
#include "fans/fan_power.h"

namespace fanhelper {

/// What applying a profile comes to on this machine: the one-fan sets of its
/// shares and speeds, the fans it hands to the system, the curves it starts,
/// and what it had to leave out.
struct ProfilePlan {
    std::vector<SetRequest> sets;
    std::set<int> automatic;
    std::map<int, Curve> curves;
    /// "fan<i>" for a fan the machine lacks (or a curve none of whose sensors
    /// it has), "sensor:<key>" for a sensor it lacks (the curve follows the
    /// others).
    std::vector<std::string> skipped;

    size_t applied() const { return sets.size() + automatic.size() + curves.size(); }
    /// The fans the plan acts on.
    std::set<int> fans() const;
    /// The skipped items joined by commas.
    std::string skippedList() const;
};

/// The plan of `profile` on a machine with `fans` and `sensorKeys`, for the
/// fans in `only` when given (a session's fans going back to it).
ProfilePlan planProfile(const Profile& profile, const std::vector<Fan>& fans,
                        const std::vector<std::string>& sensorKeys,
                        const std::optional<std::set<int>>& only = std::nullopt);

}  // namespace fanhelper
