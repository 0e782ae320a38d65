// The words of HISTORY and EVENTS, and the texts of their replies.
#include <gtest/gtest.h>

#include "history/history_json.h"
#include "history/history_query.h"

namespace fanhelper {
namespace {

// Seconds must be plain decimal digits from 1 to 86400, one day, and the step from 5 to 3600. The
// rows stand on both sides of these bounds: 86400 passes and 86401 does not, step=5 passes and
// step=4 does not. Without a step word the query gets 5.
TEST(HistoryQuery, ReadsSecondsAndStepAndRefusesTheRest) {
    struct Case {
        std::vector<std::string> words;
        std::optional<HistoryQuery> expected;
    };
    const Case cases[] = {
        {{"600"}, HistoryQuery{600, 5}},
        {{"1"}, HistoryQuery{1, 5}},
        {{"86400", "step=3600"}, HistoryQuery{86400, 3600}},
        {{"60", "step=5"}, HistoryQuery{60, 5}},
        {{}, std::nullopt},
        {{"0"}, std::nullopt},
        {{"86401"}, std::nullopt},
        {{"-5"}, std::nullopt},
        {{"+5"}, std::nullopt},
        {{"1.5"}, std::nullopt},
        {{"10m"}, std::nullopt},
        {{"60", "step=4"}, std::nullopt},
        {{"60", "step=3601"}, std::nullopt},
        {{"60", "step="}, std::nullopt},
        {{"60", "every=10"}, std::nullopt},
        {{"60", "step=10", "step=10"}, std::nullopt},
        {{"99999999999999999999"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(parseHistoryQuery(c.words), c.expected);
    }
    // An events query takes seconds only. It yields the same type as a history query, so its step
    // reads 5, and a step word is refused even when its value is in range.
    EXPECT_EQ(parseEventsQuery({"60"}), (HistoryQuery{60, 5}));
    EXPECT_EQ(parseEventsQuery({"60", "step=10"}), std::nullopt);
}

// 951782400 falls on the leap day of 2000, a century year that has one because 400 divides it.
// 4102444799 lies beyond 2147483647, so seconds held in a signed 32-bit integer would give a wrong
// date.
TEST(HistoryText, TellsUtcTimes) {
    EXPECT_EQ(utcTimestamp(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(utcTimestamp(1766130003), "2025-12-19T07:40:03Z");
    EXPECT_EQ(utcTimestamp(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(utcTimestamp(4102444799), "2099-12-31T23:59:59Z");
}

// A space parts the fields and a bar parts the events, so neither may survive inside a value: "set
// elsewhere|x" has to come out as set_elsewhere_x, or a reader would split it.
TEST(HistoryText, EventsReplyTellsEachEventWithItsFields) {
    HistoryEvent reassert = history_events::reassert(1, 2, 3);
    reassert.time = 1766130003;
    HistoryEvent sleep = history_events::sleep(1, {0, 2});
    sleep.time = 1766130010;
    HistoryEvent command = history_events::command(CommandBy::session, "SETFAN", "50%", 0);
    command.time = 1766130011;
    HistoryEvent letGo = history_events::letGo(1, "set elsewhere|x");
    letGo.time = 1766130012;
    EXPECT_EQ(eventsReply({}), "OK events=0");
    EXPECT_EQ(eventsReply({reassert, sleep, command, letGo}),
              "OK events=4 | 2025-12-19T07:40:03Z reassert fan=1 count=2 of=3"
              " | 2025-12-19T07:40:10Z sleep returned=1 still_manual=0,2"
              " | 2025-12-19T07:40:11Z command fan=0 by=session word=SETFAN setting=50%"
              " | 2025-12-19T07:40:12Z let-go fan=1 why=set_elsewhere_x");
}

// Samples become columns: index i of an array belongs to sample i, and a missing reading is
// written as null so that later values keep their place.
TEST(HistoryText, HistoryReplyHoldsOneArrayPerField) {
    HistorySample first;
    first.time = 1766130000;
    first.cpu = 61.5;
    // The quotes in the second owner check that text is escaped for JSON.
    first.fans = {FanSample{1800, 1800, SampledMode::manual, "request"},
                  FanSample{std::nullopt, std::nullopt, SampledMode::unknown, "profile:\"q\""}};
    HistorySample second;
    second.time = 1766130005;
    // 48.25 is exact in binary, a true tie at one decimal. The reply expects 48.3, where rounding
    // half to even would give 48.2.
    second.gpu = 48.25;
    second.guard = SampledGuard::ceiling;
    second.fans = {FanSample{1812.5, std::nullopt, SampledMode::automatic, "none"},
                   FanSample{900, std::nullopt, SampledMode::system, "none"}};
    HistoryEvent guardOn = history_events::guardOn("ceiling", 1);
    guardOn.time = 1766130004;
    EXPECT_EQ(historyReply({first, second}, {guardOn}, 5, 2),
              "OK history samples=2 events=1 "
              "{\"version\":1,\"step\":5,\"fans\":2,\"samples\":{"
              "\"time\":[1766130000,1766130005],\"cpu\":[61.5,null],\"gpu\":[null,48.3],"
              "\"guard\":[\"none\",\"ceiling\"],\"fan\":["
              "{\"rpm\":[1800,1812.5],\"target\":[1800,null],\"mode\":[\"manual\",\"automatic\"],"
              "\"owner\":[\"request\",\"none\"]},"
              "{\"rpm\":[null,900],\"target\":[null,null],\"mode\":[\"unknown\",\"system\"],"
              "\"owner\":[\"profile:\\\"q\\\"\",\"none\"]}]},"
              "\"events\":[{\"time\":1766130004,\"kind\":\"guard-on\",\"guard\":\"ceiling\","
              "\"returned\":\"1\"}]}");
    // With no samples the keys stay and their arrays are empty.
    EXPECT_EQ(historyReply({}, {}, 60, 0),
              "OK history samples=0 events=0 {\"version\":1,\"step\":60,\"fans\":0,\"samples\":{"
              "\"time\":[],\"cpu\":[],\"gpu\":[],\"guard\":[],\"fan\":[]},\"events\":[]}");
}

}  // namespace
}  // namespace fanhelper
