/*
 * Renders samples and events as reply text: one JSON object for HISTORY and a line of separated
 * events for EVENTS. historyJson lays the samples out in columns by running array once per field
 * over the same vector, so entry i of every column belongs to sample i. Readings go through number
 * and texts through jsonString, which keep the object valid JSON on a single line. historyReply
 * and eventsReply put the counts in front, and utcTimestamp serves only the plain event text, the
 * JSON keeping times as seconds. Nothing is kept between calls.
 */
#include "history/history_json.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "history/history_messages.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

// Days since 1970-01-01 to the civil date (the proleptic Gregorian calendar).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 1 March of year 0 instead of 1970, so that a leap day is the last day of its
    // year and shifts no month after it.
    days += 719468;
    // An era is 400 years, 146097 days. Division truncates toward zero, so a negative count is
    // lowered first: day -1 gives -146097 / 146097 = -1, not 0.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto ofEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999, which gives year 399; the plain division would give 400.
    const unsigned yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    const unsigned dayOfYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, and any five from there take 153 days. Day 306 gives 1532 /
    // 153 = 10, which is January, and day 306 - 306 + 1 = 1.
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

// A reading as a JSON number, or null when there is none; NaN and infinity are null too, as JSON
// has no form for them.
std::string number(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        return "null";
    }
    const double tenths = std::round(*value * 10) / 10;
    // A small negative value such as -0.04 rounds to negative zero, which equals 0 and is replaced
    // so that no "-0" is written.
    return shortestDecimal(tenths == 0 ? 0.0 : tenths);
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass for a
        // control character below.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// `each` must return finished JSON, since its text is joined in as it stands. No samples give
// "[]".
template <typename Each>
std::string array(const std::vector<HistorySample>& samples, const Each& each) {
    std::string out = "[";
    for (size_t i = 0; i < samples.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        out += each(samples[i]);
    }
    return out + "]";
}

std::string eventJson(const HistoryEvent& event) {
    std::string out =
        "{\"time\":" + std::to_string(event.time) + ",\"kind\":" + jsonString(event.kind);
    // An event without a fan leaves the member out instead of writing null.
    if (event.fan) {
        out += ",\"fan\":" + std::to_string(*event.fan);
    }
    for (const auto& [key, value] : event.fields) {
        out += "," + jsonString(key) + ":" + jsonString(value);
    }
    return out + "}";
}

}  // namespace

std::string utcTimestamp(int64_t time) {
    // Rounds down for times before 1970 as well: -1 gives day -1, so inDay is 86399 and the time
    // 23:59:59 of 31 December 1969.
    const int64_t days = time >= 0 ? time / 86400 : -((-time + 86399) / 86400);
    const int64_t inDay = time - days * 86400;
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<long long>(year), month, day, static_cast<int>(inDay / 3600),
                  static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
    return text;
}

std::string historyJson(const std::vector<HistorySample>& samples,
                        const std::vector<HistoryEvent>& events, int step, size_t fans) {
    std::string out = "{\"version\":1,\"step\":" + std::to_string(step) +
                      ",\"fans\":" + std::to_string(fans) + ",\"samples\":{";
    out +=
        "\"time\":" + array(samples, [](const HistorySample& s) { return std::to_string(s.time); });
    out += ",\"cpu\":" + array(samples, [](const HistorySample& s) { return number(s.cpu); });
    out += ",\"gpu\":" + array(samples, [](const HistorySample& s) { return number(s.gpu); });
    out += ",\"guard\":" + array(samples, [](const HistorySample& s) {
               return jsonString(sampledGuardName(s.guard));
           });
    out += ",\"fan\":[";
    for (size_t fan = 0; fan < fans; ++fan) {
        // A sample of another fan count has nothing for this fan.
        auto of = [fan](const HistorySample& s) -> const FanSample* {
            return fan < s.fans.size() ? &s.fans[fan] : nullptr;
        };
        out += fan > 0 ? ",{" : "{";
        // A sample without this fan still adds an entry, so the column stays as long as "time".
        out += "\"rpm\":" + array(samples, [&](const HistorySample& s) {
                   return of(s) ? number(of(s)->rpm) : "null";
               });
        out += ",\"target\":" + array(samples, [&](const HistorySample& s) {
                   return of(s) ? number(of(s)->target) : "null";
               });
        out += ",\"mode\":" + array(samples, [&](const HistorySample& s) {
                   // The fallbacks here and for the owner are the words a default FanSample would
                   // give.
                   return jsonString(of(s) ? sampledModeName(of(s)->mode) : "unknown");
               });
        out += ",\"owner\":" + array(samples, [&](const HistorySample& s) {
                   return jsonString(of(s) ? of(s)->owner : "none");
               });
        out += "}";
    }
    out += "]},\"events\":[";
    for (size_t i = 0; i < events.size(); ++i) {
        out += (i > 0 ? "," : "") + eventJson(events[i]);
    }
    return out + "]}";
}

std::string historyReply(const std::vector<HistorySample>& samples,
                         const std::vector<HistoryEvent>& events, int step, size_t fans) {
    return std::string(history_messages::kHistoryPrefix) + std::to_string(samples.size()) +
           std::string(history_messages::kHistoryEvents) + std::to_string(events.size()) + " " +
           historyJson(samples, events, step, fans);
}

std::string eventText(const HistoryEvent& event) {
    std::string out = utcTimestamp(event.time) + " " + event.kind;
    if (event.fan) {
        out += " fan=" + std::to_string(*event.fan);
    }
    for (const auto& [key, value] : event.fields) {
        out += " " + key + "=" + value;
    }
    return out;
}

std::string eventsReply(const std::vector<HistoryEvent>& events) {
    std::string out = std::string(history_messages::kEventsPrefix) + std::to_string(events.size());
    for (const HistoryEvent& event : events) {
        out += std::string(history_messages::kEventSeparator) + eventText(event);
    }
    return out;
}

}  // namespace fanhelper
