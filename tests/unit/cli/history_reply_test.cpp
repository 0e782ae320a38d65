// Reading the daemon's HISTORY and EVENTS replies, and the spans and words
// `history` and `events` take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/history/history_data.h"
#include "cli/history/history_options.h"

namespace fanhelper {
namespace {

// Two samples of two fans (2025-12-19T07:40:00Z and five seconds later).
const std::string kObject =
    R"({"version":1,"step":5,"fans":2,"samples":{"time":[1766130000,1766130005],)"
    R"("cpu":[61.5,null],"gpu":[null,48],"guard":["none","thermal"],"fan":[)"
    R"({"rpm":[1800,1812.5],"target":[null,1800],"mode":["automatic","manual"],)"
    R"("owner":["none","profile:quiet"]},)"
    R"({"rpm":[null,2000],"target":[null,null],"mode":["unknown","system"],)"
    R"("owner":["none","none"]}]},)"
    R"("events":[{"time":1766130003,"kind":"reassert","fan":1,"of":"3","count":"2"}]})";

// Each part of the object has to land in its own member. A JSON null becomes an empty optional in
// the number series, while guard, mode and owner are words for every sample, "none" and "unknown"
// included.
TEST(HistoryReply, ReadsEverySeriesAndEvent) {
    const std::string reply = "OK history samples=2 events=1 " + kObject;
    const auto decoded = decodeHistoryReply(reply);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // The series run side by side: index 1 is the second sample in each of them, at 1766130005,
    // where the CPU was not read and the GPU was at 48.
    const History& history = decoded.value();
    EXPECT_EQ(history.step, 5);
    EXPECT_EQ(history.time, (std::vector<std::int64_t>{1766130000, 1766130005}));
    EXPECT_EQ(history.cpu, (std::vector<std::optional<double>>{61.5, std::nullopt}));
    EXPECT_EQ(history.gpu, (std::vector<std::optional<double>>{std::nullopt, 48}));
    EXPECT_EQ(history.guard, (std::vector<std::string>{"none", "thermal"}));
    ASSERT_EQ(history.fans.size(), 2u);
    EXPECT_EQ(history.fans[0].rpm, (std::vector<std::optional<double>>{1800, 1812.5}));
    EXPECT_EQ(history.fans[0].target, (std::vector<std::optional<double>>{std::nullopt, 1800}));
    EXPECT_EQ(history.fans[0].owner, (std::vector<std::string>{"none", "profile:quiet"}));
    EXPECT_EQ(history.fans[1].mode, (std::vector<std::string>{"unknown", "system"}));
    ASSERT_EQ(history.events.size(), 1u);
    // The event's time, kind and fan become members, and the keys left over become fields with
    // text values.
    const HistoryEvent& event = history.events[0];
    EXPECT_EQ(event.time, 1766130003);
    EXPECT_EQ(event.kind, "reassert");
    EXPECT_EQ(event.fan, 1);
    // In the order they came, not sorted.
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(event.fields, (Fields{{"of", "3"}, {"count", "2"}}));
    // The object's text comes back exactly as it was sent, without the words and counts before it.
    EXPECT_EQ(historyObjectText(reply), kObject);
}

// Each case spoils one thing in a reply, and the error is one word for the part that failed. The
// counts before the object are held against its contents, so samples=3 with two times is refused
// even though the JSON itself is sound.
TEST(HistoryReply, AReplyOfAnotherShapeSaysWhatDidNotRead) {
    // Takes the text by value, so `good` stays whole for the next case. It changes the first match
    // only, and `what` has to occur: otherwise find gives npos and replace throws.
    const auto replaced = [](std::string from, const std::string& what, const std::string& with) {
        from.replace(from.find(what), what.size(), with);
        return from;
    };
    const std::string good = "OK history samples=2 events=1 " + kObject;
    struct Case {
        std::string reply;
        std::string error;
    };
    // The order of checks shows in the words: a count that is no number, samples=x, is already
    // "not_history", before the object is read. A series one value short of the times, or with a
    // value of the wrong type, is "samples" for the shared series but "fans" inside a fan. The
    // time 253402300800 is the first second of the year 10000, one more than a four-digit year can
    // show.
    const Case cases[] = {
        {"OK held=0", "not_history"},
        {"OK history samples=2 events=1", "not_history"},
        {"OK history samples=x events=1 " + kObject, "not_history"},
        {"OK history samples=2 events=1 {not json", "not_json"},
        {replaced(good, R"("version":1)", R"("version":2)"), "version"},
        {replaced(good, "samples=2", "samples=3"), "samples"},
        {replaced(good, R"("cpu":[61.5,null])", R"("cpu":[61.5])"), "samples"},
        {replaced(good, R"("cpu":[61.5,null])", R"("cpu":["hot",null])"), "samples"},
        {replaced(good, R"("guard":["none","thermal"])", R"("guard":["none",1])"), "samples"},
        // Nothing a daemon reads, so that no scale of it overflows.
        {replaced(good, R"("cpu":[61.5,null])", R"("cpu":[1e12,null])"), "samples"},
        {replaced(good, "[1766130000,", "[-1,"), "samples"},
        {replaced(good, "[1766130000,", "[253402300800,"), "samples"},
        {replaced(good, R"("fans":2)", R"("fans":3)"), "fans"},
        {replaced(good, R"("rpm":[null,2000])", R"("rpm":[null])"), "fans"},
        {replaced(good, "events=1", "events=2"), "events"},
        {replaced(good, R"("kind":"reassert",)", ""), "events"},
        {replaced(good, R"("time":1766130003)", R"("time":"soon")"), "events"},
    };
    for (const Case& c : cases) {
        const auto decoded = decodeHistoryReply(c.reply);
        ASSERT_FALSE(decoded.ok()) << c.reply;
        EXPECT_EQ(decoded.error(), c.error) << c.reply;
    }
}

// Events are set apart by " | ", and each is a time, a kind and then key=value words. A fan=1
// among these goes to the event's fan, while an event without it, such as the sleep, has an empty
// one. A list such as 0,1 stays one text.
TEST(HistoryReply, ReadsAnEventsReply) {
    const auto decoded = decodeEventsReply(
        "OK events=3 | 2025-12-19T07:40:03Z reassert fan=1 count=2 of=3"
        " | 2025-12-19T08:00:00Z sleep returned=2 still_manual=0,1"
        " | 2026-01-01T00:00:00Z start held=0");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const std::vector<HistoryEvent>& events = decoded.value();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].time, 1766130003);
    EXPECT_EQ(events[0].fan, 1);
    EXPECT_EQ(*events[0].field("count"), "2");
    EXPECT_EQ(events[1].kind, "sleep");
    EXPECT_FALSE(events[1].fan);
    EXPECT_EQ(*events[1].field("still_manual"), "0,1");
    EXPECT_EQ(events[2].time, 1767225600);
    // No events is a good reply, and a blank and carriage return left at its end do no harm.
    EXPECT_TRUE(decodeEventsReply("OK events=0").ok());
    EXPECT_TRUE(decodeEventsReply("OK events=0 \r").ok());

    // In turn: another reply, a count of 2 with one event, a date without its time of day, and a
    // word without "=".
    for (const char* bad : {"OK held=0", "OK events=2 | 2025-12-19T07:40:03Z wake reapplied=1",
                            "OK events=1 | 2025-12-19 wake reapplied=1",
                            "OK events=1 | 2025-12-19T07:40:03Z wake reapplied"}) {
        EXPECT_FALSE(decodeEventsReply(bad).ok()) << bad;
    }
}

// Both directions are checked on the same pairs, so an error in one cannot hide behind the same
// error in the other. The pairs take in the epoch itself and the last second of a leap day.
TEST(HistoryReply, UtcTimesReadAndWriteAlike) {
    for (const auto& [text, seconds] :
         std::vector<std::pair<std::string, std::int64_t>>{{"1970-01-01T00:00:00Z", 0},
                                                           {"2024-02-29T23:59:59Z", 1709251199},
                                                           {"2025-12-19T07:40:00Z", 1766130000}}) {
        EXPECT_EQ(parseUtcTime(text), seconds) << text;
        EXPECT_EQ(utcTimeText(seconds), text);
    }
    // A month 13, an hour 24, a blank in place of the T, and a missing Z.
    for (const char* bad : {"2025-13-01T00:00:00Z", "2025-12-19T24:00:00Z", "2025-12-19 07:40:00Z",
                            "2025-12-19T07:40:00"}) {
        EXPECT_FALSE(parseUtcTime(bad)) << bad;
    }
}

// The limit applies to the seconds, not to the number typed: 1440m is 1440 * 60 = 86400 and
// passes, 1441m is 86460 and does not. A span needs bare digits and one of the units s, m and h,
// so a sign, a fraction, a blank or a missing unit is refused.
TEST(HistoryOptions, SpansUpToADay) {
    struct Case {
        const char* text;
        int seconds;  // 0: refused
    };
    const Case cases[] = {{"30s", 30},      {"10m", 600},      {"1h", 3600}, {"24h", 86400},
                          {"1440m", 86400}, {"86400s", 86400}, {"25h", 0},   {"1441m", 0},
                          {"0m", 0},        {"-1h", 0},        {"+1h", 0},   {"1d", 0},
                          {"h", 0},         {"10", 0},         {"1.5h", 0},  {" 1h", 0}};
    for (const Case& c : cases) {
        const auto span = parseHistorySpan(c.text);
        // A refused span has no value and is compared as 0, which is why the table can use 0 for
        // it.
        EXPECT_EQ(span ? span->seconds : 0, c.seconds) << c.text;
    }
}

// Defaults, accepted words and refusals of both commands. The parsers get only the words after the
// command's name, and the error is the whole line to print.
TEST(HistoryOptions, WordsOfHistoryAndEvents) {
    const std::string usage =
        "Usage: tarnwick-fanhelper history [--last SPAN] [--csv | --json | --svg FILE] "
        "[--socket PATH]";
    const std::string invalidLast =
        "ERROR invalid_last hint=a span such as 30s, 10m, 1h or 24h, at most 24h";
    using Words = std::vector<std::string>;
    // Without words, the last hour, with the form of output left open.
    const auto history = parseHistoryOptions({});
    ASSERT_TRUE(history.ok());
    EXPECT_EQ(history.value().span.seconds, 3600);
    EXPECT_EQ(history.value().output, HistoryOutput::automatic);

    // Options come in any order, and the span keeps its text as typed beside its seconds.
    const auto svg = parseHistoryOptions(Words{"--svg", "a.svg", "--last", "10m"});
    ASSERT_TRUE(svg.ok());
    EXPECT_EQ(svg.value().output, HistoryOutput::svg);
    EXPECT_EQ(svg.value().svgPath, "a.svg");
    EXPECT_EQ(svg.value().span.text, "10m");
    EXPECT_EQ(parseHistoryOptions(Words{"--json"}).value().output, HistoryOutput::json);
    EXPECT_EQ(parseHistoryOptions(Words{"--csv"}).value().output, HistoryOutput::csv);

    struct Refused {
        Words words;
        std::string line;
    };
    // A missing or unreadable value after --last gets the hint about spans. Everything else gets
    // the usage line: --last given twice, two forms of output at once, --svg without a file name
    // or with an empty one, and a stray word.
    const Refused refused[] = {
        {{"--last"}, invalidLast},
        {{"--last", "2d"}, invalidLast},
        {{"--last", "1h", "--last", "2h"}, usage},
        {{"--csv", "--json"}, usage},
        {{"--svg"}, usage},
        {{"--svg", ""}, usage},
        {{"--csv", "--svg", "a.svg"}, usage},
        {{"now"}, usage},
    };
    for (const Refused& r : refused) {
        const auto parsed = parseHistoryOptions(r.words);
        ASSERT_FALSE(parsed.ok()) << r.words.size();
        EXPECT_EQ(parsed.error(), r.line);
    }

    // Events reach back a day by default, the longest span allowed, and --csv belongs to `history`
    // alone.
    EXPECT_EQ(parseEventsOptions({}).value().span.seconds, 86400);
    EXPECT_EQ(parseEventsOptions(Words{"--last", "90s"}).value().span.seconds, 90);
    EXPECT_EQ(parseEventsOptions(Words{"--last", "0s"}).error(), invalidLast);
    EXPECT_EQ(parseEventsOptions(Words{"--csv"}).error(),
              "Usage: tarnwick-fanhelper events [--last SPAN] [--socket PATH]");
}

}  // namespace
}  // namespace fanhelper
