/*
 * Decodes the daemon's replies to HISTORY and EVENTS into plain structures, and converts between
 * UTC text and seconds since 1970. A history reply is a status line with two counts followed by a
 * JSON object, while an events reply is words parted by separators. Both are checked strictly: the
 * announced counts must match what arrives, and one bad entry rejects the whole reply with a short
 * code naming the part that failed. Code using a decoded History can therefore index its columns
 * by sample without further checks.
 */
#include "cli/history/history_data.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace fanhelper {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHistoryPrefix = "OK history samples=";
constexpr std::string_view kEventsPrefix = "OK events=";
constexpr std::string_view kEventSeparator = " | ";
constexpr int kVersion = 1;
/// What a reading or a time may be: far beyond any fan's or sensor's, and
/// times up to the year 9999, so that no sum or scale of them overflows.
constexpr double kLargestReading = 1e9;
constexpr std::int64_t kLatestTime = 253402300799;  // 9999-12-31T23:59:59Z

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so a negative year is moved down first to land in the right
    // 400-year era. January of year 0 needs this, having just become year -1.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // Days since 1 March. For 19 December the month index is 9, (153 * 9 + 2) / 5 gives the 275
    // days from March through November, and adding 18 makes 293.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and 1
    // January 1970.
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// Accepts nothing but decimal digits: empty text, a sign or a space gives no value.
std::optional<unsigned> digits(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

std::optional<double> number(const Json& value) {
    if (value.is_number()) {
        const double read = value.get<double>();
        if (std::isfinite(read) && std::fabs(read) <= kLargestReading) {
            return read;
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> timeOf(const Json& value) {
    // A time written with a fraction, even 5.0, is not an integer to the JSON library and is
    // refused.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
        value.get<std::int64_t>() <= kLatestTime) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// A list of numbers or nulls of `size` entries.
bool readNumbers(const Json& object, const char* key, std::size_t size,
                 std::vector<std::optional<double>>& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->size() != size) {
        return false;
    }
    for (const Json& entry : *found) {
        // A null is kept as a missing reading, while any other entry that is not an acceptable
        // number refuses the list. The output may then be partly filled, so callers must drop it
        // on failure.
        if (!entry.is_null() && !number(entry)) {
            return false;
        }
        out.push_back(number(entry));
    }
    return true;
}

// Works like readNumbers, except that a null is refused too.
bool readWords(const Json& object, const char* key, std::size_t size,
               std::vector<std::string>& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->size() != size) {
        return false;
    }
    for (const Json& entry : *found) {
        if (!entry.is_string()) {
            return false;
        }
        out.push_back(entry.get<std::string>());
    }
    return true;
}

// Checks the type but not the range; callers must bound the value before narrowing it to int.
std::optional<std::int64_t> wholeNumber(const Json& value) {
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

// The keys time and kind are required and fan is optional. The rest become fields in the order
// they arrived, which the ordered JSON type preserves and rawEvent later shows.
std::optional<HistoryEvent> readEvent(const Json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    HistoryEvent event;
    bool timed = false;
    bool kinded = false;
    for (const auto& [key, value] : object.items()) {
        if (key == "time") {
            const auto time = timeOf(value);
            if (!time) {
                return std::nullopt;
            }
            event.time = *time;
            timed = true;
        } else if (key == "kind") {
            if (!value.is_string()) {
                return std::nullopt;
            }
            event.kind = value.get<std::string>();
            kinded = true;
        } else if (key == "fan") {
            const auto fan = wholeNumber(value);
            if (!fan || *fan < 0 || *fan > 1000) {
                return std::nullopt;
            }
            event.fan = static_cast<int>(*fan);
        } else {
            // Values that are not strings are kept as their JSON text, so a count of 2 becomes "2"
            // and reads the same as one from an EVENTS reply.
            event.fields.emplace_back(key,
                                      value.is_string() ? value.get<std::string>() : value.dump());
        }
    }
    if (!timed || !kinded) {
        return std::nullopt;
    }
    return event;
}

// "<kind> [fan=<i>] [key=value]..." after the time of one EVENTS entry.
std::optional<HistoryEvent> readEventWords(std::string_view entry) {
    const std::vector<std::string_view> words = splitDroppingEmpty(entry, ' ');
    if (words.size() < 2) {
        return std::nullopt;
    }
    HistoryEvent event;
    const auto time = parseUtcTime(words[0]);
    if (!time) {
        return std::nullopt;
    }
    event.time = *time;
    event.kind = std::string(words[1]);
    for (std::size_t i = 2; i < words.size(); ++i) {
        // Splits at the first equals sign, so a value may contain more of them or be empty; a word
        // without one, or with nothing before it, rejects the entry.
        const std::size_t equals = words[i].find('=');
        if (equals == std::string_view::npos || equals == 0) {
            return std::nullopt;
        }
        const std::string_view key = words[i].substr(0, equals);
        const std::string_view value = words[i].substr(equals + 1);
        // Only a fan directly after the kind is the event's fan. Once one is set, or another field
        // has been read, the same key is stored as an ordinary field.
        if (key == "fan" && !event.fan && event.fields.empty()) {
            const auto fan = parseInt32(value);
            if (!fan || *fan < 0) {
                return std::nullopt;
            }
            event.fan = *fan;
        } else {
            event.fields.emplace_back(std::string(key), std::string(value));
        }
    }
    return event;
}

}  // namespace

// With duplicate keys the first wins. The pointer leads into this event's own list and is valid
// only while that is unchanged.
const std::string* HistoryEvent::field(std::string_view key) const {
    for (const auto& [name, value] : fields) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

// The result is a view into the reply, which must outlive it, and runs from the first brace to the
// end without checking that the text is valid JSON.
std::optional<std::string_view> historyObjectText(std::string_view reply) {
    if (reply.substr(0, kHistoryPrefix.size()) != kHistoryPrefix) {
        return std::nullopt;
    }
    const std::size_t object = reply.find('{');
    if (object == std::string_view::npos) {
        return std::nullopt;
    }
    return reply.substr(object);
}

Result<History, std::string> decodeHistoryReply(std::string_view reply) {
    const auto objectText = historyObjectText(reply);
    if (!objectText) {
        return std::string("not_history");
    }
    // "<n> events=<m> " between the prefix and the object.
    const std::string_view counts = reply.substr(
        kHistoryPrefix.size(), reply.size() - kHistoryPrefix.size() - objectText->size());
    // For "OK history samples=720 events=3 {...}" the words are "720" and "events=3".
    const std::vector<std::string_view> words = splitDroppingEmpty(counts, ' ');
    const std::string_view eventsWord = "events=";
    if (words.size() != 2 || words[1].substr(0, eventsWord.size()) != eventsWord) {
        return std::string("not_history");
    }
    const auto sampleCount = digits(words[0]);
    const auto eventCount = digits(words[1].substr(eventsWord.size()));
    if (!sampleCount || !eventCount) {
        return std::string("not_history");
    }
    // With exceptions off, broken text gives a discarded value, which is not an object and so
    // fails the next check.
    const Json object = Json::parse(*objectText, nullptr, /*allow_exceptions=*/false);
    if (!object.is_object()) {
        return std::string("not_json");
    }
    // An absent version reads as null, which differs from the number and is refused in the same
    // way.
    if (object.value("version", Json()) != kVersion) {
        return std::string("version");
    }
    History history;
    const auto step = wholeNumber(object.value("step", Json()));
    const auto fanCount = wholeNumber(object.value("fans", Json()));
    if (!step || *step < 1 || *step > 86400 || !fanCount || *fanCount < 0 || *fanCount > 1000) {
        return std::string("step_or_fans");
    }
    history.step = static_cast<int>(*step);
    const auto samples = object.find("samples");
    if (samples == object.end() || !samples->is_object()) {
        return std::string("samples");
    }
    // The count from the status line is the length demanded of the time list and of each column
    // below, which is what keeps them aligned by index.
    const std::size_t size = *sampleCount;
    const auto times = samples->find("time");
    if (times == samples->end() || !times->is_array() || times->size() != size) {
        return std::string("samples");
    }
    for (const Json& time : *times) {
        const auto read = timeOf(time);
        if (!read) {
            return std::string("samples");
        }
        history.time.push_back(*read);
    }
    if (!readNumbers(*samples, "cpu", size, history.cpu) ||
        !readNumbers(*samples, "gpu", size, history.gpu) ||
        !readWords(*samples, "guard", size, history.guard)) {
        return std::string("samples");
    }
    const auto fans = samples->find("fan");
    if (fans == samples->end() || !fans->is_array() ||
        fans->size() != static_cast<std::size_t>(*fanCount)) {
        return std::string("fans");
    }
    for (const Json& fan : *fans) {
        FanSamples read;
        if (!fan.is_object() || !readNumbers(fan, "rpm", size, read.rpm) ||
            !readNumbers(fan, "target", size, read.target) ||
            !readWords(fan, "mode", size, read.mode) ||
            !readWords(fan, "owner", size, read.owner)) {
            return std::string("fans");
        }
        history.fans.push_back(std::move(read));
    }
    const auto events = object.find("events");
    // Comparing with the announced count catches a list that does not match its status line.
    if (events == object.end() || !events->is_array() || events->size() != *eventCount) {
        return std::string("events");
    }
    for (const Json& entry : *events) {
        auto event = readEvent(entry);
        if (!event) {
            return std::string("events");
        }
        history.events.push_back(std::move(*event));
    }
    return history;
}

Result<std::vector<HistoryEvent>, std::string> decodeEventsReply(std::string_view reply) {
    const std::string trimmed = trimWhitespace(reply);
    if (std::string_view(trimmed).substr(0, kEventsPrefix.size()) != kEventsPrefix) {
        return std::string("not_events");
    }
    std::string_view rest = std::string_view(trimmed).substr(kEventsPrefix.size());
    // For "OK events=0" there is no separator, so the whole rest is the count and the loop below
    // never runs.
    std::size_t end = rest.find(kEventSeparator);
    const auto count = digits(rest.substr(0, end));
    if (!count) {
        return std::string("not_events");
    }
    std::vector<HistoryEvent> events;
    while (end != std::string_view::npos) {
        // Drops the part already read along with its separator. The last entry has no separator
        // after it, so its end is npos, which takes all the remaining text and ends the loop.
        rest.remove_prefix(end + kEventSeparator.size());
        end = rest.find(kEventSeparator);
        auto event = readEventWords(rest.substr(0, end));
        if (!event) {
            return std::string("event");
        }
        events.push_back(std::move(*event));
    }
    if (events.size() != *count) {
        return std::string("count");
    }
    return events;
}

// Takes this one fixed layout only, without fractions or other zones. A second of 60 is allowed
// for leap seconds and comes out as the first second of the next minute.
std::optional<std::int64_t> parseUtcTime(std::string_view text) {
    // 2025-12-19T08:00:05Z
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = digits(text.substr(0, 4));
    const auto month = digits(text.substr(5, 2));
    const auto day = digits(text.substr(8, 2));
    const auto hour = digits(text.substr(11, 2));
    const auto minute = digits(text.substr(14, 2));
    const auto second = digits(text.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second || *month < 1 || *month > 12 ||
        *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    // 2025-12-19T08:00:05Z is day 20441, so 1766102400 plus 28800 plus 5 gives 1766131205.
    return daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string utcTimeText(std::int64_t time) {
    std::int64_t days = time / 86400;
    std::int64_t seconds = time % 86400;
    // For -1 the remainder is -1 on day 0; borrowing a day makes it second 86399 of day -1, which
    // is 1969-12-31T23:59:59Z.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // The inverse of daysFromCivil.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes out the leap days passed so far, so that dividing by 365 gives whole years.
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. Day 293 gives (1465 + 2) / 153 = 9, then 293 - 275 + 1 = 19
    // and month 12, which is 19 December again.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February were counted with the year before, so they get their calendar year back
    // here.
    const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                  static_cast<long long>(year), month, day, static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace fanhelper
