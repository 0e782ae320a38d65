#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "platform/result.h"

namespace fanhelper {

/// One point of a temperature curve: at `celsius` the fan runs at `percent`
/// of its range.
struct CurvePoint {
    double celsius = 0;
    double percent = 0;

    bool operator==(const CurvePoint&) const = default;
};

/// What a fan follows: the hottest plausible reading of `sensors`, turned
/// into a share of the fan's range by `points` (linear between them, flat
/// outside), 100 % at or above `limit`, and a lower share only once the
/// temperature has fallen `hysteresis` degrees below where the current one
/// was applied. With `autoBelow`, the fan is left to the system below that
/// temperature instead of run at the curve's lowest point (see
/// leftToSystemAt in curve_follower.h).
struct Curve {
    std::vector<std::string> sensors;
    std::vector<CurvePoint> points;
    double hysteresis = 4;
    double limit = 95;
    std::optional<double> autoBelow;

    bool operator==(const Curve&) const = default;
};

/// A CURVE request as judged: the curve, for the fan `fan` or for every fan
/// (nothing), with the fans as they were discovered.
struct CurveRequest {
    std::optional<int> fan;
    Curve curve;
    std::vector<Fan> fans;
};

/// The fans a CURVE request takes: the one named, or every fan.
std::set<int> coveredFans(const CurveRequest& request);

/// The share `curve` asks for at `celsius`, before hysteresis: the points'
/// percentages interpolated linearly (the first one's below it, the last
/// one's above it), or 100 at or above the limit.
double curveDemand(const Curve& curve, double celsius);

/// The sensor keys of the machine, or the reply that refuses the request
/// when they cannot be had.
using SensorKeyList = std::function<Result<std::vector<std::string>, std::string>()>;

/// Judges the words of "CURVE <fan> <sensors> <points> [hysteresis=<h>]
/// [limit=<l>] [auto-below=<c>]" against the discovered `fans` and the
/// machine's sensor keys (asked only once the fan has been judged): the
/// request, or the refusal to reply, in this order: the fan (invalid_fan,
/// no_fan, no_such_fan), the sensors (invalid_curve detail=sensors for a bad
/// list, then no_such_sensor for the first key the machine does not list),
/// the points, the options.
Result<CurveRequest, std::string> judgeCurve(const std::vector<std::string>& tokens,
                                             const std::vector<Fan>& fans,
                                             const SensorKeyList& sensorKeys);

/// The reply to an accepted CURVE: "OK curve fan=<i|all> sensors=<K,K>
/// points=<c:p,c:p> hysteresis=<h> limit=<l>" (then " auto-below=<c>" when
/// given), numbers as the shortest decimal.
std::string curveAccepted(const CurveRequest& request);

/// "sensors=<K,K> points=<c:p,c:p> hysteresis=<h> limit=<l>
/// [auto-below=<c>]", as both the CURVE and the CURVES replies show a curve.
std::string describeCurve(const Curve& curve);

}  // namespace fanhelper
