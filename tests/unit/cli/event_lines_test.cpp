// The readable line of each kind of event `events` prints.
#include "cli/history/event_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fanhelper {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The time stays 0 because describeEvent's lines hold none, and eventLine is given its clock text
// as an argument. The fields keep the order they are listed in, which the raw form of an unknown
// kind shows.
HistoryEvent event(std::string kind, std::optional<int> fan, Fields fields) {
    return HistoryEvent{0, std::move(kind), fan, std::move(fields)};
}

// Holds the wording of the sentences fixed, and with it the fallback: a kind without a sentence,
// or one lacking a field or fan its sentence needs, comes out as its raw words instead of a
// sentence with holes.
TEST(EventLines, EachKindReads) {
    struct Case {
        HistoryEvent event;
        std::string line;
    };
    // Counts choose the noun: returned=1 gives "1 fan", while 0 and 2 give "fans". The list in
    // still_manual does the same, "1" reading "fan 1" and "0,1" reading "fans 0,1", and the clause
    // is absent without the field. For a command the setting picks the phrase: "50%" is quoted as
    // it is, "rpm=2000" becomes "2000 rpm", "curve" and "auto" get words of their own. A command
    // without a fan speaks of all of them, and a start that held 0 fans drops its second half.
    const Case cases[] = {
        {event("reassert", 1, {{"count", "2"}, {"of", "3"}}),
         "fan 1 taken back by the system; engaged again (2 of 3)"},
        {event("give-up", 1, {{"after", "3"}}),
         "fan 1 taken back by the system 3 times; left to the system"},
        {event("let-go", 1, {{"why", "not_manual"}}), "fan 1 let go (not_manual)"},
        {event("failsafe", 0, {{"sensor", "Tp01"}}),
         "fan 0's curve lost its sensor Tp01; handed to the system"},
        {event("command", 0, {{"by", "session"}, {"word", "SETFAN"}, {"setting", "50%"}}),
         "fan 0 set to 50% (session SETFAN)"},
        {event("command", std::nullopt, {{"by", "request"}, {"word", "SET"}, {"setting", "50%"}}),
         "all fans set to 50% (request SET)"},
        {event("command", 1, {{"by", "request"}, {"word", "SETRPM"}, {"setting", "rpm=2000"}}),
         "fan 1 set to 2000 rpm (request SETRPM)"},
        {event("command", 1, {{"by", "profile"}, {"word", "CURVE"}, {"setting", "curve"}}),
         "fan 1 set to follow a curve (profile CURVE)"},
        {event("command", std::nullopt, {{"by", "request"}, {"word", "AUTO"}, {"setting", "auto"}}),
         "fans handed to the system (request AUTO)"},
        {event("command", 0, {{"by", "session"}, {"word", "AUTOFAN"}, {"setting", "auto"}}),
         "fan 0 handed to the system (session AUTOFAN)"},
        {event("guard-on", std::nullopt, {{"guard", "thermal"}, {"returned", "2"}}),
         "thermal guard on (thermal); 2 fans handed to the system"},
        {event("guard-on", std::nullopt, {{"guard", "ceiling"}, {"returned", "1"}}),
         "thermal guard on (ceiling); 1 fan handed to the system"},
        {event("guard-off", std::nullopt, {{"reapplied", "2"}}),
         "thermal guard off; 2 fans re-applied"},
        {event("sleep", std::nullopt, {{"returned", "2"}}), "sleep; 2 fans handed to the system"},
        {event("sleep", std::nullopt, {{"returned", "1"}, {"still_manual", "1"}}),
         "sleep; 1 fan handed to the system; fan 1 still manual"},
        {event("sleep", std::nullopt, {{"returned", "0"}, {"still_manual", "0,1"}}),
         "sleep; 0 fans handed to the system; fans 0,1 still manual"},
        {event("wake", std::nullopt, {{"reapplied", "2"}}), "wake; 2 fans re-applied"},
        {event("handback-failed", 0, {{"detail", "timeout"}}),
         "fan 0 could not be handed back (timeout)"},
        {event("not-following", 1, {{"target", "3000"}, {"rpm", "1200"}}),
         "fan 1 not following its target 3000 rpm (at 1200 rpm)"},
        {event("following", 1, {}), "fan 1 following again"},
        {event("profile", std::nullopt, {{"name", "quiet"}, {"applied", "2"}, {"why", "use"}}),
         "profile quiet applied to 2 fans (use)"},
        {event("start", std::nullopt, {{"held", "0"}}), "daemon started"},
        {event("start", std::nullopt, {{"held", "2"}}), "daemon started; took over 2 fans"},
        {event("stop", std::nullopt, {{"returned", "2"}, {"status", "0"}}),
         "daemon stopped; 2 fans returned"},
        // A newer daemon's kind, and a known kind without what its sentence
        // needs, as they came.
        {event("fan-swap", 1, {{"to", "2"}, {"why", "x"}}), "fan-swap fan=1 to=2 why=x"},
        {event("reassert", std::nullopt, {{"count", "2"}, {"of", "3"}}), "reassert count=2 of=3"},
        {event("wake", std::nullopt, {}), "wake"},
    };
    // Several cases share a kind, so a failure also prints the raw event to show which one it was.
    for (const Case& c : cases) {
        EXPECT_EQ(describeEvent(c.event), c.line) << rawEvent(c.event);
    }
    // eventLine only puts the given clock text and a blank before the sentence, so one case is
    // enough here.
    EXPECT_EQ(eventLine(cases[0].event, "03:14:07"),
              "03:14:07 fan 1 taken back by the system; engaged again (2 of 3)");
}

}  // namespace
}  // namespace fanhelper
