#pragma once

#include <cstdint>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/curves/curve.h"

namespace fanhelper {

/// A fan's lowest and highest speed, which a share of its range is taken of.
struct FanRange {
    double lowest = 0;
    double highest = 0;
};

/// What one tick read of a curve's fan: its mode and target (nothing where
/// unreadable) and its range (nothing until it could be read).
struct CurveFanReading {
    std::optional<double> mode;
    std::optional<double> target;
    std::optional<FanRange> range;
};

/// What a tick or the end of a step asks the fan worker to do for a curve's
/// fan.
struct CurveAction {
    enum class Kind {
        /// Nothing: the fan stays as it is.
        none,
        /// The one-fan set of `percent`: engaged, verified, rolled back on
        /// failure.
        apply,
        /// The fan back to automatic, as AUTOFAN does (the fail-safe).
        handBack,
    };
    Kind kind = Kind::none;
    double percent = 0;

    bool operator==(const CurveAction&) const = default;
};

/// Where one fan's curve stands, on the loop thread. Plain data: the rules
/// below change it from what the ticks read and what the steps did.
struct CurveFollowing {
    Curve curve;
    /// The temperature of the last tick: the hottest plausible reading of the
    /// curve's sensors; nothing before the first tick and when none read
    /// plausibly then.
    std::optional<double> celsius;
    /// The share the curve drives the fan at, and the temperature at which
    /// that share was applied; nothing before the first plausible reading.
    std::optional<double> demand;
    double appliedAt = 0;
    /// Ticks in a row without a plausible reading.
    int missedTicks = 0;
    /// The fan was left to the system (no plausible reading for three ticks,
    /// or a step failed); the curve waits for a plausible reading, and after
    /// a failed step until `retryAt` as well.
    bool failsafe = false;
    double retryAt = 0;
    /// The share the last step that succeeded drove the fan at (what CURVES
    /// shows): nothing before the first. A step is counted when it has run,
    /// not when it is queued.
    std::optional<double> power;
    /// The last tick read a temperature at or above the limit.
    bool atLimit = false;
    /// The curve has left the fan to the system: the temperature is below
    /// its auto-below (see leftToSystemAt).
    bool automatic = false;
    /// A step of this curve left the fan manual, at the target of `demand`.
    bool holding = false;
    /// Steps of this curve waiting for the fan worker or running (at most
    /// one of each).
    int stepsOut = 0;
    /// The session whose lease the fan is (a CURVE sent on one), 0 for none.
    uint64_t owner = 0;
    /// The profile whose curve this is; empty for none.
    std::string profile;
};

/// The hottest of `readings` that is a plausible temperature (from 15 up to
/// 125 °C), or nothing.
std::optional<double> hottestPlausible(const std::vector<std::optional<double>>& readings);

/// The target of `percent` of `range`, as a set computes it.
double targetFor(const FanRange& range, double percent);

/// Whether a curve leaves its fan to the system at `celsius`: never without
/// auto-below; below auto-below while the system has the fan
/// (`systemHasFan`: before the curve first drove it, after the fail-safe, or
/// once left to it); and, while the curve drives it, only once the
/// temperature has fallen the hysteresis below auto-below, as a lower share
/// waits for it.
bool leftToSystemAt(const Curve& curve, double celsius, bool systemHasFan);

/// One tick of a curve: `celsius` is the hottest plausible reading of its
/// sensors (nothing: none), `fan` what was read of its fan (nothing: a fan
/// job for it is running, so it is not judged now), `now` the clock.
///
/// The third tick in a row without a reading hands the fan back and the
/// curve waits. A reading engages the fan at the curve's demand when the
/// curve does not hold it manual (at the start, after the fail-safe, after
/// the system took it back); while it holds it, a higher demand is applied
/// at once and a lower one only once the temperature has fallen
/// `hysteresis` below where the current one was applied, and no step is
/// made when the target would move by less than 1 % of the fan's range.
/// Where leftToSystemAt says so the fan is handed back once, as it goes
/// (nothing when the fail-safe already did), and the curve drives it again,
/// engaged afresh, once the temperature reaches auto-below.
CurveAction followTick(CurveFollowing& state, std::optional<double> celsius,
                       const std::optional<CurveFanReading>& fan, double now);

/// A step of this curve ended: an apply that `succeeded` leaves the fan held
/// at its share; one that failed leaves it to the system as the fail-safe
/// does (the hand back it returns) and the curve tries again no sooner than a
/// pause from `now`. A hand-back leaves the fan to the system.
CurveAction stepEnded(CurveFollowing& state, const CurveAction& step, bool succeeded, double now);

/// The system has the fan now (a sleep handed it back, or its step was
/// dropped): the curve engages it again at its next reading.
void fanLeftToSystem(CurveFollowing& state);

/// The CURVES reply: "OK curves=<n>", then per fan in index order
/// " | fan<i>: sensors=… points=… hysteresis=<h> limit=<l> celsius=<t>
/// power=<p>% state=<following|limit|failsafe|automatic>".
std::string curvesReply(const std::map<int, CurveFollowing>& curves);

}  // namespace fanhelper
