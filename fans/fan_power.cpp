#include "fans/fan_power.h"

#include <algorithm>
#include <optional>

#include "fans/fan_choice.h"
#include "fans/fan_messages.h"
#include "fans/hand_back.h"
#include "fans/manual_mode.h"
#include "fans/set_interruption.h"
#include "fans/target_write.h"
#include "platform/clock.h"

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
                                           const SetRequest& request, SetProgress* progress,
                                           ModeWrites* earlierWrites) {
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
    // The writes made before, then every manual write the SMC accepts, for
    // the rollback: one that has not shown yet may show after a return's
    // first reading.
    ModeWrites writes = earlierWrites ? *earlierWrites : ModeWrites{};
    // The fan whose engagement is under way: a failure there may leave a
    // mode write of it still to show, so the rollback writes it too.
    std::optional<Fan> engaging;
    std::string failure;
    try {
        for (const Plan& plan : plans) {
            if (progress) {
                progress->engaging(plan.fan);
            }
            engaging = plan.fan;
            auto beforeUnlock = [&] {
                unlocked = true;
                if (progress) {
                    progress->unlocking(plan.fan);
                }
            };
            bool unlockUsed = engageManual(smc, plan.fan, writes, beforeUnlock);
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
                engageAfterTakeBack(smc, plan.fan, unlockUsed, writes, beforeUnlock);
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
            engaging.reset();
        }
        // A stop heard during the last read-back has no later step to be
        // heard at; the fans it wanted back would otherwise stay manual.
        stopPointOfSet();
        if (earlierWrites) {
            *earlierWrites = writes;
        }
        return successLine(request, goal, plans);
    } catch (const SetInterrupted& stopped) {
        // A stop, unlike a failure, also takes back the fan it caught half
        // engaged, and the Ftst that fan's engagement set.
        failure = stopped.message;
        // It knows whether that fan's engagement had written anything yet.
        engaging.reset();
        if (stopped.engaging) {
            engaged.push_back(*stopped.engaging);
        }
        unlocked = unlocked || stopped.unlockWritten;
    } catch (const FanFailure& raised) {
        failure = raised.message;
    } catch (...) {
        failure = fan_messages::kFanControlFailed;
    }
    if (engaging && std::none_of(engaged.begin(), engaged.end(),
                                 [&](const Fan& fan) { return fan.index == engaging->index; })) {
        engaged.push_back(*engaging);
    }

    // Hand the fans this call may have switched back to the thermal manager,
    // the one whose engagement raised included: a mode write of it may still
    // be on its way, and a written 0 replaces it. Ftst is released only when
    // one of these engagements used it and no fan of the machine is still
    // manual (an earlier set of another fan may rely on the unlock), which
    // the hand-back judges once its own writes show. A fan whose manual
    // write was accepted is back only once that write can no longer show.
    HandBackPlan rollback = rollbackHandBack(now());
    rollback.mayReleaseUnlock = unlocked;
    rollback.earlier = writes;
    const HandBackResult result = handBack(smc, fans, engaged, rollback);
    if (earlierWrites) {
        *earlierWrites = result.writes;
    }
    if (progress) {
        for (const Fan& fan : engaged) {
            if (std::find(result.returned.begin(), result.returned.end(), fan.index) !=
                result.returned.end()) {
                progress->rolledBack(fan);
            }
        }
        for (const FanNotReturned& fan : result.notReturned) {
            progress->notRolledBack(*findFan(fans, fan.fan), fan);
        }
    }
    return FanFailure{failure};
}

}  // namespace fanhelper
