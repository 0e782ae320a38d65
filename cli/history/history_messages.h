/*
 * Joins values into the lines and labels the two commands print, without a line break at the end.
 * In the event lines, counts and readings come in as text and go out unchanged, so singular and
 * plural are told by comparing that text with "1". Each function returns a string of its own, so
 * the views passed in need only last for the call. The plot also depends on the table of event
 * marks: on its order, its addresses and the width of its marks.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

/// What `history`, `events` and the watch's spark lines show, in one place.
namespace fanhelper::history_messages {

inline constexpr std::string_view kHistoryUsage =
    "Usage: tarnwick-fanhelper history [--last SPAN] [--csv | --json | --svg FILE] "
    "[--socket PATH]";
inline constexpr std::string_view kEventsUsage =
    "Usage: tarnwick-fanhelper events [--last SPAN] [--socket PATH]";
// The 24 hours here are kLongestSpan in the option parser; change both together.
inline constexpr std::string_view kInvalidLast =
    "ERROR invalid_last hint=a span such as 30s, 10m, 1h or 24h, at most 24h";
inline constexpr std::string_view kUnreadablePrefix = "ERROR history_unreadable detail=";
inline constexpr std::string_view kSvgNotWrittenPrefix = "ERROR svg_not_written detail=";

inline std::string unreadable(std::string_view why) {
    return std::string(kUnreadablePrefix) + std::string(why);
}
inline std::string svgNotWritten(std::string_view why) {
    return std::string(kSvgNotWrittenPrefix) + std::string(why);
}
/// After the SVG file is in place.
inline std::string svgWritten(std::string_view path, std::size_t samples, std::size_t events) {
    return "OK history_svg file=" + std::string(path) + " samples=" + std::to_string(samples) +
           " events=" + std::to_string(events);
}

/// `events` when the span holds none.
inline std::string noEvents(std::string_view span) {
    return "no events in the last " + std::string(span);
}

// The plot's words.
inline std::string plotHeading(std::string_view span, std::string_view end, std::size_t samples,
                               std::size_t events) {
    // The plot cuts this line at its width, so on a narrow terminal the counts at the end are lost
    // first.
    return "last " + std::string(span) + " to " + std::string(end) + ", " +
           std::to_string(samples) + " samples, " + std::to_string(events) + " events";
}
// The degree sign takes two bytes in UTF-8, so a title's width is its count of characters, not its
// size().
inline constexpr std::string_view kCpuTitle = "CPU °C";
inline constexpr std::string_view kGpuTitle = "GPU °C";
inline std::string fanTitle(std::size_t index) {
    return "fan " + std::to_string(index) + " rpm";
}
inline std::string seriesFacts(std::string_view last, std::string_view highest) {
    return "last " + std::string(last) + "  highest " + std::string(highest);
}
inline constexpr std::string_view kNoReadings = "no readings";
// Six characters, as wide as the plot's gutter: with one space after it, the first mark stands
// under the first column. A longer or shorter word would shift the marks.
inline constexpr std::string_view kEventsLabel = "events";
/// Where several events fall on one column.
inline constexpr std::string_view kSeveralEventsMark = "*";

/// The mark of each event kind under the plot, and the word its legend
/// gives it; a kind this command does not know is marked "?".
struct EventMark {
    std::string_view kind;
    std::string_view mark;
    std::string_view word;
};
// The order is the legend's. The plot finds a mark's index by comparing addresses, so a mark
// looked up must be a reference into this table; a copy would count as unknown. Each mark must be
// one byte, since it replaces one byte in a row that has one per column.
inline constexpr EventMark kEventMarks[] = {
    {"start", "+", "daemon started"},
    {"stop", "-", "daemon stopped"},
    {"command", "c", "command"},
    {"reassert", "r", "taken back, engaged again"},
    {"give-up", "x", "left to the system"},
    {"let-go", "l", "let go"},
    {"failsafe", "f", "curve fail-safe"},
    {"guard-on", "G", "guard on"},
    {"guard-off", "g", "guard off"},
    {"sleep", "s", "sleep"},
    {"wake", "w", "wake"},
    {"handback-failed", "h", "hand-back failed"},
    {"not-following", "n", "not following"},
    {"following", "o", "following again"},
    {"profile", "p", "profile"},
};
// Kept out of the table so that the plot's search by address runs to the table's end, an index
// that sorts last in the legend.
inline constexpr EventMark kUnknownEventMark = {"", "?", "other"};
/// An event's label under the SVG's plot: its legend's word (a kind this
/// command does not know: the kind) and its fan.
inline std::string svgEventLabel(std::string_view word, std::optional<int> fan) {
    // Tests whether a fan was given, not its number, so fan 0 is named too: "let go (fan 0)".
    return std::string(word) + (fan ? " (fan " + std::to_string(*fan) + ")" : std::string());
}

// The readable lines of `events`, after the local time. `fans` is a count,
// told as "1 fan" or "2 fans".
inline std::string fans(std::string_view count) {
    // An exact match on the text: "1" gives "1 fan", "0" gives "0 fans".
    return std::string(count) + (count == "1" ? " fan" : " fans");
}
inline std::string fanWord(int fan) {
    return "fan " + std::to_string(fan);
}
inline std::string reasserted(int fan, std::string_view count, std::string_view of) {
    return fanWord(fan) + " taken back by the system; engaged again (" + std::string(count) +
           " of " + std::string(of) + ")";
}
inline std::string gaveUp(int fan, std::string_view after) {
    return fanWord(fan) + " taken back by the system " + std::string(after) +
           (after == "1" ? " time" : " times") + "; left to the system";
}
inline std::string letGo(int fan, std::string_view why) {
    return fanWord(fan) + " let go (" + std::string(why) + ")";
}
inline std::string failSafe(int fan, std::string_view sensor) {
    return fanWord(fan) + "'s curve lost its sensor " + std::string(sensor) +
           "; handed to the system";
}
/// A command's setting: "50%", "2000 rpm", "a curve"; "auto" is told apart.
inline std::string settingWords(std::string_view setting) {
    constexpr std::string_view rpm = "rpm=";
    // substr stops at the end of a shorter text, so "50%" just fails to match; "rpm=2000" becomes
    // "2000 rpm".
    if (setting.substr(0, rpm.size()) == rpm) {
        return std::string(setting.substr(rpm.size())) + " rpm";
    }
    if (setting == "curve") {
        // Worded to follow "set to " in commandSet: "fan 1 set to follow a curve".
        return "follow a curve";
    }
    // Percentages pass as they are. So would "auto", which has its own line in commandAuto.
    return std::string(setting);
}
inline std::string commandSet(std::optional<int> fan, std::string_view setting, std::string_view by,
                              std::string_view word) {
    return (fan ? fanWord(*fan) : std::string("all fans")) + " set to " + settingWords(setting) +
           " (" + std::string(by) + " " + std::string(word) + ")";
}
inline std::string commandAuto(std::optional<int> fan, std::string_view by, std::string_view word) {
    return (fan ? fanWord(*fan) : std::string("fans")) + " handed to the system (" +
           std::string(by) + " " + std::string(word) + ")";
}
inline std::string guardOn(std::string_view guard, std::string_view returned) {
    return "thermal guard on (" + std::string(guard) + "); " + fans(returned) +
           " handed to the system";
}
inline std::string guardOff(std::string_view reapplied) {
    return "thermal guard off; " + fans(reapplied) + " re-applied";
}
/// `stillManual` is "1" or "1,2" (empty: none).
inline std::string sleeping(std::string_view returned, std::string_view stillManual) {
    std::string line = "sleep; " + fans(returned) + " handed to the system";
    if (!stillManual.empty()) {
        // A comma is what tells several fans from one: "1,2" gives "; fans 1,2 still manual", "1"
        // gives "; fan 1 still manual".
        const bool several = stillManual.find(',') != std::string_view::npos;
        line += (several ? "; fans " : "; fan ") + std::string(stillManual) + " still manual";
    }
    return line;
}
inline std::string woken(std::string_view reapplied) {
    return "wake; " + fans(reapplied) + " re-applied";
}
inline std::string handBackFailed(int fan, std::string_view detail) {
    return fanWord(fan) + " could not be handed back (" + std::string(detail) + ")";
}
inline std::string notFollowing(int fan, std::string_view target, std::string_view rpm) {
    return fanWord(fan) + " not following its target " + std::string(target) + " rpm (at " +
           std::string(rpm) + " rpm)";
}
inline std::string following(int fan) {
    return fanWord(fan) + " following again";
}
inline std::string profileApplied(std::string_view name, std::string_view applied,
                                  std::string_view why) {
    return "profile " + std::string(name) + " applied to " + fans(applied) + " (" +
           std::string(why) + ")";
}
/// `held`: fans taken over from a dead daemon's record ("0": none).
inline std::string started(std::string_view held) {
    // Only an empty text or exactly "0" drops the second half; "2" gives "daemon started; took
    // over 2 fans".
    return held.empty() || held == "0" ? std::string("daemon started")
                                       : "daemon started; took over " + fans(held);
}
// Zero has no wording of its own here, unlike in started: "0" gives "daemon stopped; 0 fans
// returned".
inline std::string stopped(std::string_view returned) {
    return "daemon stopped; " + fans(returned) + " returned";
}

}  // namespace fanhelper::history_messages
