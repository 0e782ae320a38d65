#include "daemon/curves/curve_follower.h"

#include <cmath>

#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/fan_power.h"
#include "fans/sensors.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

namespace messages = protocol_messages;

/// Ticks in a row without a plausible reading before the fan is handed back.
constexpr int kTicksWithoutReading = 3;
/// A target that would move by less than this share of the fan's range is
/// not written.
constexpr double kSmallestMove = 0.01;
/// After a step failed, the curve waits this long before it engages the fan
/// again: a machine that refuses manual mode would otherwise spend every
/// second in a failing engagement.
constexpr double kRetryAfterFailedStep = 30;

std::string_view stateWord(const CurveFollowing& state) {
    if (state.failsafe) {
        return messages::kCurveFailsafe;
    }
    if (state.automatic) {
        return messages::kCurveAutomatic;
    }
    return state.atLimit ? messages::kCurveAtLimit : messages::kCurveFollowing;
}

// Written as a negated comparison so that a range that is no range (equal
// limits, not-a-number) never lets a step be skipped.
bool movesTooLittle(const CurveFanReading& fan, double percent) {
    if (!fan.target || !fan.range || !(fan.range->highest > fan.range->lowest)) {
        return false;
    }
    const double span = fan.range->highest - fan.range->lowest;
    return std::fabs(targetFor(*fan.range, percent) - *fan.target) < kSmallestMove * span;
}

CurveAction apply(double percent) {
    return CurveAction{CurveAction::Kind::apply, percent};
}

}  // namespace

std::optional<double> hottestPlausible(const std::vector<std::optional<double>>& readings) {
    std::optional<double> hottest;
    for (const std::optional<double>& celsius : readings) {
        if (celsius && isPlausibleTemperature(*celsius) && (!hottest || *celsius > *hottest)) {
            hottest = celsius;
        }
    }
    return hottest;
}

double targetFor(const FanRange& range, double percent) {
    return targetAtShare(range.lowest, range.highest, percent);
}

bool leftToSystemAt(const Curve& curve, double celsius, bool systemHasFan) {
    if (!curve.autoBelow) {
        return false;
    }
    return celsius < *curve.autoBelow - (systemHasFan ? 0 : curve.hysteresis);
}

CurveAction followTick(CurveFollowing& state, std::optional<double> celsius,
                       const std::optional<CurveFanReading>& fan, double now) {
    state.celsius = celsius;
    if (!celsius) {
        state.atLimit = false;
        if (++state.missedTicks >= kTicksWithoutReading && !state.failsafe) {
            state.failsafe = true;
            state.holding = false;
            // A fan left to the system below auto-below is there already.
            return state.automatic ? CurveAction{} : CurveAction{CurveAction::Kind::handBack, 0};
        }
        return {};
    }
    state.missedTicks = 0;
    state.atLimit = *celsius >= state.curve.limit;
    const double wanted = curveDemand(state.curve, *celsius);
    if (!fan || (state.failsafe && now < state.retryAt)) {
        return {};
    }
    const bool handedBack = state.automatic || state.failsafe;
    state.failsafe = false;
    if (leftToSystemAt(state.curve, *celsius, handedBack || !state.demand)) {
        // Handed back as it goes, and at the first tick too: whatever held the
        // fan before this curve lets go of it.
        state.automatic = true;
        state.holding = false;
        return handedBack ? CurveAction{} : CurveAction{CurveAction::Kind::handBack, 0};
    }
    state.automatic = false;
    const bool manual = fan->mode && fan_modes::isManualMode(*fan->mode);
    if (!state.holding || !manual || !state.demand) {
        // Not (or no longer) the curve's: engaged afresh at what it asks now.
        state.holding = false;
        state.demand = wanted;
        state.appliedAt = *celsius;
        return apply(wanted);
    }
    if (wanted > *state.demand ||
        (wanted < *state.demand && *celsius <= state.appliedAt - state.curve.hysteresis)) {
        state.demand = wanted;
        state.appliedAt = *celsius;
    }
    if (movesTooLittle(*fan, *state.demand)) {
        return {};
    }
    return apply(*state.demand);
}

CurveAction stepEnded(CurveFollowing& state, const CurveAction& step, bool succeeded, double now) {
    state.stepsOut = state.stepsOut > 0 ? state.stepsOut - 1 : 0;
    if (step.kind != CurveAction::Kind::apply) {
        // Back with the system. A hand-back that failed leaves the fan as it
        // is; the daemon still holds it, so a stop or a sleep hands it back.
        state.holding = false;
        return {};
    }
    if (succeeded) {
        state.holding = true;
        state.power = step.percent;
        return {};
    }
    state.holding = false;
    state.failsafe = true;
    state.retryAt = now + kRetryAfterFailedStep;
    return CurveAction{CurveAction::Kind::handBack, 0};
}

void fanLeftToSystem(CurveFollowing& state) {
    state.holding = false;
    state.stepsOut = 0;
}

std::string curvesReply(const std::map<int, CurveFollowing>& curves) {
    std::string reply = messages::curvesHeader(curves.size());
    for (const auto& [fan, state] : curves) {
        const std::string celsius = state.celsius ? fan_messages::fixedDecimals(*state.celsius, 1)
                                                  : std::string(messages::kNoReading);
        reply += messages::curveLine(fan, describeCurve(state.curve), celsius,
                                     fan_messages::wholeNumber(state.power.value_or(0)),
                                     stateWord(state));
    }
    return reply;
}

}  // namespace fanhelper
