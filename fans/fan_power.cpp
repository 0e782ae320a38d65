#include "fans/fan_power.h"

#include <optional>

#include "fans/automatic_mode.h"
#include "fans/fan_messages.h"
#include "fans/manual_mode.h"
#include "fans/target_write.h"

namespace fanhelper {
namespace {

struct Plan {
    Fan fan;
    double targetRPM = 0;
};

// Not-a-number and negatives give 0, anything above 100 gives 100.
double clampPower(double percentValue) {
    double power = percentValue >= 0 ? percentValue : 0;
    return power > 100 ? 100 : power;
}

std::optional<Plan> planFan(SMC& smc, const Fan& fan, double power) {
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
    return Plan{fan, (*highest - *lowest) * power / 100 + *lowest};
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

}  // namespace

Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           double percentValue) {
    if (fans.empty()) {
        return FanFailure{fan_messages::kNoFan};
    }
    const double power = clampPower(percentValue);

    // Every fan is planned before the first write, so a machine whose limits
    // cannot be read is left exactly as it was.
    std::vector<Plan> plans;
    for (const Fan& fan : fans) {
        auto plan = planFan(smc, fan, power);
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
            if (engageManual(smc, plan.fan)) {
                unlocked = true;
            }
            engaged.push_back(plan.fan);
            writeTargetVerified(smc, plan.fan, plan.targetRPM);
        }
        return fan_messages::setSuccess(power, static_cast<int>(plans.size()), joinTargets(plans));
    } catch (const FanFailure& raised) {
        failure = raised.message;
    } catch (...) {
        failure = fan_messages::kFanControlFailed;
    }

    // Hand the fans this call switched back to the thermal manager. The fan
    // whose engagement raised is not among them: its mode is as the SMC last
    // left it. Ftst is released only when one of these engagements used it.
    bestEffortAuto(smc, engaged);
    if (unlocked) {
        clearFtstIfHeld(smc);
    }
    return FanFailure{failure};
}

}  // namespace fanhelper
