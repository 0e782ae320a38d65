/*
 * Parses a fan curve request, describes it back as text and computes the fan percentage for a
 * temperature. judgeCurve takes the words in order (fan, sensors, points, options), stops at the
 * first that fails and returns the refusal's text; only a complete request leaves it. curveDemand
 * relies on a rule enforced while parsing: temperatures rise strictly from point to point.
 * describeCurve writes sensors and points in the same comma and colon notation as the request.
 */
#include "daemon/curves/curve.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "daemon/server/request_parsing.h"
#include "fans/fan_choice.h"
#include "platform/text.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

namespace messages = protocol_messages;

constexpr size_t kMostSensors = 8;
constexpr size_t kFewestPoints = 2;
constexpr size_t kMostPoints = 8;
constexpr size_t kKeyLength = 4;
constexpr double kMostHysteresis = 20;
constexpr double kLowestLimit = 50;
constexpr double kHighestLimit = 110;
constexpr std::string_view kHysteresisOption = "hysteresis=";
constexpr std::string_view kLimitOption = "limit=";
constexpr std::string_view kAutoBelowOption = "auto-below=";
/// The lowest temperature a sensor reads plausibly: a curve left to the
/// system below anything lower would never be.
constexpr double kLowestAutoBelow = 15;

using Tokens = std::vector<std::string>;

/// The pieces of `text` between commas, empty ones kept: "a,,b" is a bad
/// list, not a list of two.
std::vector<std::string_view> commaPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // For the last piece comma is npos, and npos - start is at least as long as the rest, so
        // substr takes everything up to the end. An empty text yields one empty piece, which both
        // list parsers refuse.
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return pieces;
        }
        start = comma + 1;
    }
}

// -0 would be shown as "-0".
std::optional<double> finiteNumber(std::string_view text) {
    std::optional<double> number = parseDouble(text, /*rejectRangeError=*/true);
    // NaN in particular would pass the callers' range checks, since each of those comparisons with
    // it is false.
    if (!number || !std::isfinite(*number)) {
        return std::nullopt;
    }
    // Adding 0.0 turns -0 into 0 and changes no other value.
    return *number + 0.0;
}

bool looksLikeKey(std::string_view key) {
    // Bytes from 0x80 up fail whether char is signed or not: as negative numbers they miss the
    // first bound, as positive ones the second.
    return key.size() == kKeyLength &&
           std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// 1 to 8 keys of four printable characters, each once.
std::optional<std::vector<std::string>> parseSensorList(std::string_view text) {
    std::vector<std::string> keys;
    for (std::string_view piece : commaPieces(text)) {
        if (!looksLikeKey(piece) || std::find(keys.begin(), keys.end(), piece) != keys.end()) {
            return std::nullopt;
        }
        keys.emplace_back(piece);
    }
    if (keys.empty() || keys.size() > kMostSensors) {
        return std::nullopt;
    }
    return keys;
}

// 2 to 8 "<celsius>:<percent>" pairs, temperatures strictly rising,
// percentages from 0 to 100 and never falling.
std::optional<std::vector<CurvePoint>> parsePoints(std::string_view text) {
    std::vector<CurvePoint> points;
    for (std::string_view piece : commaPieces(text)) {
        const size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        const std::optional<double> celsius = finiteNumber(piece.substr(0, colon));
        const std::optional<double> percent = finiteNumber(piece.substr(colon + 1));
        if (!celsius || !percent || *percent < 0 || *percent > 100) {
            return std::nullopt;
        }
        // Equal percentages are fine (50:30,60:30 is a flat stretch), equal temperatures are not:
        // curveDemand divides by the difference between neighbours.
        if (!points.empty() &&
            (*celsius <= points.back().celsius || *percent < points.back().percent)) {
            return std::nullopt;
        }
        points.push_back({*celsius, *percent});
    }
    if (points.size() < kFewestPoints || points.size() > kMostPoints) {
        return std::nullopt;
    }
    return points;
}

bool startsWith(std::string_view word, std::string_view prefix) {
    return word.substr(0, prefix.size()) == prefix;
}

// Each option at most once; a word that is none of them, or one given twice,
// is no option this request knows. Auto-below must lie under the limit,
// whichever of the two came first.
std::optional<std::string> applyOptions(const Tokens& tokens, size_t first, Curve& curve) {
    // Hysteresis and limit are plain numbers that cannot tell whether an option set them, so they
    // need flags; autoBelow is optional and serves as its own. A repeated option fails its
    // condition and falls through to the last branch.
    bool hysteresisGiven = false;
    bool limitGiven = false;
    for (size_t i = first; i < tokens.size(); ++i) {
        const std::string_view word = tokens[i];
        if (startsWith(word, kAutoBelowOption) && !curve.autoBelow) {
            const std::optional<double> value = finiteNumber(word.substr(kAutoBelowOption.size()));
            if (!value || *value < kLowestAutoBelow) {
                return messages::invalidCurve(messages::kCurveAutoBelow);
            }
            curve.autoBelow = *value;
        } else if (startsWith(word, kHysteresisOption) && !hysteresisGiven) {
            const std::optional<double> value = finiteNumber(word.substr(kHysteresisOption.size()));
            if (!value || *value < 0 || *value > kMostHysteresis) {
                return messages::invalidCurve(messages::kCurveHysteresis);
            }
            curve.hysteresis = *value;
            hysteresisGiven = true;
        } else if (startsWith(word, kLimitOption) && !limitGiven) {
            const std::optional<double> value = finiteNumber(word.substr(kLimitOption.size()));
            if (!value || *value < kLowestLimit || *value > kHighestLimit) {
                return messages::invalidCurve(messages::kCurveLimit);
            }
            curve.limit = *value;
            limitGiven = true;
        } else {
            return messages::invalidCurve(messages::kCurveOption);
        }
    }
    // Checked after the loop, when the limit is final: auto-below=60 limit=55 is refused although
    // 60 was fine when read.
    if (curve.autoBelow && *curve.autoBelow >= curve.limit) {
        return messages::invalidCurve(messages::kCurveAutoBelow);
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += (text.empty() ? "" : ",") + word;
    }
    return text;
}

}  // namespace

std::set<int> coveredFans(const CurveRequest& request) {
    // Without a fan of its own, the request means every fan listed when it was judged.
    if (request.fan) {
        return {*request.fan};
    }
    std::set<int> every;
    for (const Fan& fan : request.fans) {
        every.insert(fan.index);
    }
    return every;
}

// Interpolates linearly between points and holds the end values outside them. With
// 40:20,60:40,80:80 and a limit of 95, 70 degrees gives 40 + 10 / 20 * 40 = 60, 30 degrees gives
// 20 and 90 degrees gives 80.
double curveDemand(const Curve& curve, double celsius) {
    // Comes before the points, so that from the limit on the answer is 100 whatever they say.
    if (celsius >= curve.limit) {
        return 100;
    }
    const std::vector<CurvePoint>& points = curve.points;
    if (points.empty()) {
        return 100;
    }
    if (celsius <= points.front().celsius) {
        return points.front().percent;
    }
    for (size_t i = 1; i < points.size(); ++i) {
        const CurvePoint& low = points[i - 1];
        const CurvePoint& high = points[i];
        // The first point above the temperature closes its segment. A temperature exactly on an
        // inner point falls into the next segment, whose start gives that point's own percentage.
        if (celsius < high.celsius) {
            return low.percent + (celsius - low.celsius) / (high.celsius - low.celsius) *
                                     (high.percent - low.percent);
        }
    }
    return points.back().percent;
}

Result<CurveRequest, std::string> judgeCurve(const Tokens& tokens, const std::vector<Fan>& fans,
                                             const SensorKeyList& sensorKeys) {
    CurveRequest request;
    // For the word that means every fan, request.fan stays empty, which coveredFans and
    // curveAccepted read as all fans. The size checks here and below keep a short request from
    // being indexed past its end.
    const bool everyFan = tokens.size() >= 2 && tokens[1] == messages::kEveryFan;
    if (!everyFan) {
        request.fan = tokens.size() >= 2 ? parseFanIndex(tokens[1]) : std::nullopt;
        if (!request.fan) {
            return std::string(messages::kInvalidFan);
        }
    }
    if (auto refused = refuseFanChoice(fans, request.fan)) {
        return std::string(messages::kErrorPrefix) + refused->message;
    }
    // Kept with the request so that coveredFans can name the fans later without a new listing.
    request.fans = fans;

    std::optional<std::vector<std::string>> sensors =
        tokens.size() >= 3 ? parseSensorList(tokens[2]) : std::nullopt;
    if (!sensors) {
        return messages::invalidCurve(messages::kCurveSensors);
    }
    // The key table is asked only for a list that could name sensors.
    auto known = sensorKeys();
    if (!known) {
        return known.error();
    }
    const std::vector<std::string>& keys = known.value();
    // One unknown key refuses the whole list, and the answer names that key.
    for (const std::string& key : *sensors) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            return messages::noSuchSensor(key);
        }
    }
    request.curve.sensors = std::move(*sensors);

    std::optional<std::vector<CurvePoint>> points =
        tokens.size() >= 4 ? parsePoints(tokens[3]) : std::nullopt;
    if (!points) {
        return messages::invalidCurve(messages::kCurvePoints);
    }
    request.curve.points = std::move(*points);

    // Writes straight into the request's curve; after a refusal the half-filled request is dropped
    // with this return.
    if (auto refused = applyOptions(tokens, 4, request.curve)) {
        return *refused;
    }
    return request;
}

std::string describeCurve(const Curve& curve) {
    std::vector<std::string> points;
    for (const CurvePoint& point : curve.points) {
        points.push_back(shortestDecimal(point.celsius) + ":" + shortestDecimal(point.percent));
    }
    std::string text =
        messages::curveText(joined(curve.sensors), joined(points),
                            shortestDecimal(curve.hysteresis), shortestDecimal(curve.limit));
    // Mentioned only when set, whereas hysteresis and limit are stated even if no option gave
    // them.
    if (curve.autoBelow) {
        text += messages::autoBelowText(shortestDecimal(*curve.autoBelow));
    }
    return text;
}

std::string curveAccepted(const CurveRequest& request) {
    const std::string fan =
        request.fan ? std::to_string(*request.fan) : std::string(messages::kEveryFan);
    return messages::curveAccepted(fan, describeCurve(request.curve));
}

}  // namespace fanhelper
