/*
 * Sorts a profile's settings into what this machine can carry out and what it must leave out,
 * without touching a fan. Each fan of the profile ends in at most one of sets, automatic and
 * curves, which is why applied() can add up their sizes. The saved profile is left unchanged, so
 * the same one can be planned again when fans or sensors differ.
 */
#include "daemon/profiles/profile_plan.h"

#include <algorithm>

#include "daemon/profiles/profile_messages.h"

namespace fanhelper {

std::set<int> ProfilePlan::fans() const {
    std::set<int> all(automatic);
    for (const SetRequest& set : sets) {
        all.insert(set.fan.value_or(0));
    }
    for (const auto& [fan, curve] : curves) {
        all.insert(fan);
    }
    return all;
}

std::string ProfilePlan::skippedList() const {
    std::string list;
    for (const std::string& item : skipped) {
        list += (list.empty() ? "" : ",") + item;
    }
    return list;
}

ProfilePlan planProfile(const Profile& profile, const std::vector<Fan>& fans,
                        const std::vector<std::string>& sensorKeys,
                        const std::optional<std::set<int>>& only) {
    ProfilePlan plan;
    for (const auto& [fan, setting] : profile.fans) {
        // Comes before the machine check, so a fan outside the filter is not reported as skipped.
        // A filter that is present but empty plans nothing.
        if (only && only->count(fan) == 0) {
            continue;
        }
        if (!findFan(fans, fan)) {
            plan.skipped.push_back(profile_messages::skippedFan(fan));
            continue;
        }
        SetRequest set;
        set.fan = fan;
        switch (setting.kind) {
            case ProfileSetting::Kind::share:
                set.percent = setting.value;
                plan.sets.push_back(set);
                break;
            case ProfileSetting::Kind::rpm:
                set.rpm = setting.value;
                plan.sets.push_back(set);
                break;
            case ProfileSetting::Kind::automatic:
                plan.automatic.insert(fan);
                break;
            case ProfileSetting::Kind::curve: {
                // A copy, because the erasing below must not remove sensors from the saved
                // profile.
                Curve curve = setting.curve;
                std::erase_if(curve.sensors, [&](const std::string& key) {
                    if (std::find(sensorKeys.begin(), sensorKeys.end(), key) != sensorKeys.end()) {
                        return false;
                    }
                    const std::string item = profile_messages::skippedSensor(key);
                    // Two curves that lack the same sensor report it once.
                    if (std::find(plan.skipped.begin(), plan.skipped.end(), item) ==
                        plan.skipped.end()) {
                        plan.skipped.push_back(item);
                    }
                    return true;
                });
                // The missing sensors are already listed by now, so a fan 2 whose curve has just K
                // reads "sensor:K,fan2".
                if (curve.sensors.empty()) {
                    plan.skipped.push_back(profile_messages::skippedFan(fan));
                } else {
                    plan.curves[fan] = std::move(curve);
                }
                break;
            }
        }
    }
    return plan;
}

}  // namespace fanhelper
