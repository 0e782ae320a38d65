#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/shared_words.h"

namespace fanhelper::protocol_messages {

// The fixed replies of the daemon protocol; companion apps match them exactly.
inline constexpr std::string_view kEmptyRequest = "ERROR empty_request";
inline constexpr std::string_view kInvalidPerf = "ERROR invalid_perf";
inline constexpr std::string_view kInvalidLowPower = "ERROR invalid_lowpower";
inline constexpr std::string_view kSmcUnavailable =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kSmcUnavailable>;
inline constexpr std::string_view kInvalidPercent =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidPercent>;
inline constexpr std::string_view kInvalidFan =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidFan>;
inline constexpr std::string_view kInvalidRpm =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidRpm>;
inline constexpr std::string_view kUnknownCommand = "ERROR unknown_command";
/// A fan command that was still waiting when a newer one for all of its fans
/// came.
inline constexpr std::string_view kSuperseded = "ERROR superseded";
/// SESSION's reply: the connection now carries requests a line each.
inline constexpr std::string_view kSessionOpened = "OK session v1";
/// A ninth SESSION while eight are open; its connection then closes.
inline constexpr std::string_view kBusy = "ERROR busy";
/// A session's line of more than 1024 bytes; the session then ends.
inline constexpr std::string_view kRequestTooLong = "ERROR request_too_long";
/// WATCH outside a session.
inline constexpr std::string_view kSessionRequired = "ERROR session_required";
/// WATCH without a whole number of seconds from 0 to 60.
inline constexpr std::string_view kInvalidWatch = "ERROR invalid_watch";
/// HISTORY or EVENTS with a span or step that does not read.
inline constexpr std::string_view kInvalidHistory = "ERROR invalid_history";
/// Followed by the seconds WATCH was given.
inline constexpr std::string_view kWatchPrefix = "OK watch=";
/// In front of the status object a watching session is sent.
inline constexpr std::string_view kEventPrefix = "EVENT ";
/// The event sent when the status cannot be read, followed by the reason and
/// kEventErrorEnd.
inline constexpr std::string_view kEventErrorStart = "EVENT {\"error\":\"";
inline constexpr std::string_view kEventErrorEnd = "\"}";
/// Ends a HELD fan's part when its measured speed does not follow its target.
inline constexpr const char* kNotFollowing = " following=no";
/// Ends the HELD line of a fan the thermal guard handed back.
inline constexpr const char* kGuardField = " guard=";
/// Ends the HELD line of a fan whose setting a re-apply could not engage yet.
inline constexpr const char* kNotApplied = " applied=no";

/// The HELD reply when the daemon holds no fan.
inline constexpr std::string_view kNothingHeld = "OK held=0";
/// A command that was still waiting when the daemon was told to stop.
inline constexpr std::string_view kShuttingDown = "ERROR shutting_down";

/// Followed by the number of processes restored.
inline constexpr std::string_view kPerfOffPrefix = "OK perf_off restored=";
/// In front of a flattened report and of a fan failure's message.
inline constexpr std::string_view kOkPrefix = shared_words::kOkPrefix;
inline constexpr std::string_view kErrorPrefix = shared_words::kErrorPrefix;
/// A reply that begins with this word is a rejection (case-sensitive).
inline constexpr std::string_view kErrorWord = shared_words::kErrorWord;

// Temperature curves (CURVE, CURVES).

/// "ERROR invalid_curve detail=<what>", what being one of the details below.
inline std::string invalidCurve(std::string_view what) {
    return std::string(kErrorPrefix) + "invalid_curve detail=" + std::string(what);
}
inline constexpr std::string_view kCurveSensors = "sensors";
inline constexpr std::string_view kCurvePoints = "points";
inline constexpr std::string_view kCurveHysteresis = "hysteresis";
inline constexpr std::string_view kCurveLimit = "limit";
inline constexpr std::string_view kCurveOption = "option";
inline constexpr std::string_view kCurveAutoBelow = "auto_below";

/// A sensor key the machine's sensors report does not list.
inline std::string noSuchSensor(std::string_view key) {
    return std::string(kErrorPrefix) + "no_such_sensor key=" + std::string(key);
}

/// The fan word that stands for every fan.
inline constexpr std::string_view kEveryFan = "all";

/// "sensors=<K,K> points=<c:p,c:p> hysteresis=<h> limit=<l>", each part
/// already formatted.
inline std::string curveText(std::string_view sensors, std::string_view points,
                             std::string_view hysteresis, std::string_view limit) {
    return "sensors=" + std::string(sensors) + " points=" + std::string(points) +
           " hysteresis=" + std::string(hysteresis) + " limit=" + std::string(limit);
}

/// " auto-below=<c>": the end of a curve's text when the option is given.
inline std::string autoBelowText(std::string_view celsius) {
    return " auto-below=" + std::string(celsius);
}

/// "OK curve fan=<i|all> " + the curve's text.
inline std::string curveAccepted(std::string_view fan, std::string_view curve) {
    return std::string(kOkPrefix) + "curve fan=" + std::string(fan) + " " + std::string(curve);
}

/// "OK curves=<n>", followed by a curveLine per fan.
inline std::string curvesHeader(size_t count) {
    return std::string(kOkPrefix) + "curves=" + std::to_string(count);
}

/// " | fan<i>: <curve> celsius=<t> power=<p>% state=<state>".
inline std::string curveLine(int fan, std::string_view curve, std::string_view celsius,
                             std::string_view power, std::string_view state) {
    return std::string(shared_words::kLineJoin) + "fan" + std::to_string(fan) + ": " +
           std::string(curve) + " celsius=" + std::string(celsius) +
           " power=" + std::string(power) + "% state=" + std::string(state);
}
/// The celsius of a curve that has no reading.
inline constexpr std::string_view kNoReading = "none";
/// A curve's states.
inline constexpr std::string_view kCurveFollowing = "following";
inline constexpr std::string_view kCurveAtLimit = "limit";
inline constexpr std::string_view kCurveFailsafe = "failsafe";
/// The fan is left to the system below the curve's auto-below temperature.
inline constexpr std::string_view kCurveAutomatic = "automatic";

/// What HELD shows as the setting of a fan a curve holds.
inline constexpr std::string_view kCurveSetting = "curve";
/// What HELD shows as the setting of a fan a hand-back could not return: the
/// daemon holds it until a later hand-back does.
inline constexpr std::string_view kReturningSetting = "returning";
/// Who owns a held fan's setting (HELD's " owner=" field).
inline constexpr std::string_view kOwnerField = " owner=";
inline constexpr std::string_view kProfileOwner = "profile:";
inline constexpr std::string_view kSessionOwner = "session";
inline constexpr std::string_view kRequestOwner = "request";

}  // namespace fanhelper::protocol_messages
