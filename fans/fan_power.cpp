#include "fans/fan_power.h"

#include <algorithm>
#include <optional>

#include "fans/automatic_mode.h"
#include "fans/fan_choice.h"
#include "fans/fan_messages.h"
#include "fans/manual_mode.h"
#include "fans/set_interruption.h"
#include "fans/target_write.h"

namespace fanhelper {
namespace {

struct Plan {
    Fan fan;
    double targetRPM = 0;
};

/// What each fan is driven to: a share of its range, or a speed clamped into it.
struct Goal {
    std::optional<double> power;
    std::optional<double> rpm;
};

std::optional<Plan> planFan(SMC& smc, const Fan& fan, const Goal& goal) {
    if (!fan.minKey || !fan.maxKey) {
        return std::nullopt;
    }
    auto lowest = smc.readNumber(*fan.minKey);
    if (!lowest) {
        return std::nullopt;
    }
    auto highest = smc.readNumber(*fan.maxKey);
    if (!highest) {
        return std::nullopt;
    }
    // Written as negated comparisons so that a not-a-number limit fails too.
    if (!(*highest > *lowest) || !(*highest > 0)) {
        return std::nullopt;
    }
    if (goal.rpm) {
        // Written as "not >= lowest" so that not-a-number lands on the lowest.
        double rpm = *goal.rpm >= *lowest ? std::min(*goal.rpm, *highest) : *lowest;
        return Plan{fan, rpm};
    }
    return Plan{fan, targetAtShare(*lowest, *highest, goal.power.value_or(0))};
}

// The first of the fan's mode and target keys that the system refuses to
// read, if any: such a fan cannot be set, and is not touched at all. A key
// refused only for writes shows at its write.
std::optional<std::string> refusedKeyOf(SMC& smc, const Fan& fan) {
    for (const std::string& key : {fan.modeKey, fan.targetKey}) {
        auto value = smc.read(key);
        if (!value && value.error().kind == SMCError::Kind::refused) {
            return key;
        }
    }
    return std::nullopt;
}

std::string rangeUnavailable(const Fan& fan) {
    return fan_messages::fanRangeUnavailable(fan.index, fan.minKey.value_or(fan_messages::kNoKey),
                                             fan.maxKey.value_or(fan_messages::kNoKey));
}

std::string joinTargets(const std::vector<Plan>& plans) {
    std::string text;
    for (const Plan& plan : plans) {
        if (!text.empty()) {
            text += ',';
        }
        text += fan_messages::wholeNumber(plan.targetRPM);
    }
    return text;
}

std::string successLine(const SetRequest& request, const Goal& goal,
                        const std::vector<Plan>& plans) {
    const int count = static_cast<int>(plans.size());
    std::string line = goal.rpm ? fan_messages::setRpmSuccess(*goal.rpm, count, joinTargets(plans))
                                : fan_messages::setSuccess(*goal.power, count, joinTargets(plans));
    if (request.fan) {
        line += fan_messages::oneFanSuffix(*request.fan);
    }
    return line;
}

}  // namespace

double clampedShare(double percentValue) {
    double power = percentValue >= 0 ? percentValue : 0;
    return power > 100 ? 100 : power;
}

double targetAtShare(double lowest, double highest, double percent) {
    return (highest - lowest) * percent / 100 + lowest;
}

Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           double percentValue) {
    return performSet(smc, fans, SetRequest{percentValue, std::nullopt, std::nullopt});
}

Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           const SetRequest& request, SetProgress* progress) {
    if (auto refused = refuseFanChoice(fans, request.fan)) {
        return *refused;
    }
    std::vector<Fan> chosen;
    if (request.fan) {
        chosen.push_back(*findFan(fans, *request.fan));
    } else {
        chosen = fans;
    }
    Goal goal;
    if (request.rpm) {
        goal.rpm = request.rpm;
    } else {
        goal.power = clampedShare(request.percent.value_or(0));
    }

    // Every fan is planned before the first write, so a machine whose limits
    // cannot be read is left exactly as it was.
    std::vector<Plan> plans;
    for (const Fan& fan : chosen) {
        if (auto refused = refusedKeyOf(smc, fan)) {
            return FanFailure{fan_messages::keyRefused(fan.index, *refused)};
        }
        auto plan = planFan(smc, fan, goal);
        if (!plan) {
            return FanFailure{rangeUnavailable(fan)};
        }
        plans.push_back(std::move(*plan));
    }

    std::vector<Fan> engaged;
    bool unlocked = false;
    std::string failure;
    try {
        for (const Plan& plan : plans) {
            if (progress) {
                progress->engaging(plan.fan);
            }
            auto beforeUnlock = [&] {
                if (progress) {
                    progress->unlocking(plan.fan);
                }
            };
            bool unlockUsed = engageManual(smc, plan.fan, beforeUnlock);
            unlocked = unlocked || unlockUsed;
            engaged.push_back(plan.fan);
            if (progress) {
                progress->engaged(plan.fan);
            }
            writeTargetVerified(smc, plan.fan, plan.targetRPM);
            // A plain write can read back as manual once and be taken back
            // within a cycle. A fan taken back is the system's, not engaged:
            // the unlock engages it anew (and its target is written again),
            // or the set fails as at any engagement. Taken back once more
            // with the unlock used, engageAfterTakeBack throws.
            while (takenBackBySystem(smc, plan.fan)) {
                engaged.pop_back();
                engageAfterTakeBack(smc, plan.fan, unlockUsed, beforeUnlock);
                unlockUsed = unlocked = true;
                engaged.push_back(plan.fan);
                if (progress) {
                    progress->engaged(plan.fan);
                }
                writeTargetVerified(smc, plan.fan, plan.targetRPM);
            }
            if (progress) {
                progress->targetVerified(plan.fan, plan.targetRPM);
            }
        }
        // A stop heard during the last read-back has no later step to be
        // heard at; the fans it wanted back would otherwise stay manual.
        stopPointOfSet();
        return successLine(request, goal, plans);
    } catch (const SetInterrupted& stopped) {
        // A stop, unlike a failure, also takes back the fan it caught half
        // engaged, and the Ftst that fan's engagement set.
        failure = stopped.message;
        if (stopped.engaging) {
            engaged.push_back(*stopped.engaging);
        }
        unlocked = unlocked || stopped.unlockWritten;
    } catch (const FanFailure& raised) {
        failure = raised.message;
    } catch (...) {
        failure = fan_messages::kFanControlFailed;
    }

    // Hand the fans this call switched back to the thermal manager. The fan
    // whose engagement raised is not among them: its mode is as the SMC last
    // left it. Ftst is released only when one of these engagements used it,
    // and, for a set of one fan, no other fan is still manual: an earlier set
    // of that fan may rely on the unlock. That is judged once the rollback's
    // own writes show, since a mode that shows them late still reads manual
    // just after them.
    const std::vector<Fan> returned = rollBackToAutomatic(smc, engaged);
    if (progress) {
        for (const Fan& fan : returned) {
            progress->rolledBack(fan);
        }
    }
    if (unlocked && !(request.fan && anyManual(smc, fans))) {
        clearFtstIfHeld(smc);
    }
    return FanFailure{failure};
}

}  // namespace fanhelper
