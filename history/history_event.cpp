/*
 * Builds the daemon's history events as a kind, an optional fan and an ordered list of text
 * fields. A builder starts from event, adds its fields through with, and returns the result with
 * the time still 0. Because with sends values through eventValue, a value stays one word in a line
 * split at spaces, which the history file depends on.
 */
#include "history/history_event.h"

namespace fanhelper {
namespace {

HistoryEvent event(std::string_view kind, std::optional<int> fan = std::nullopt) {
    HistoryEvent made;
    made.kind = std::string(kind);
    made.fan = fan;
    return made;
}

// Only the value is cleaned; the key is stored as given, so builders pass fixed words. The
// returned reference is to the caller's own event, which a builder's return statement copies out.
HistoryEvent& with(HistoryEvent& event, std::string_view key, std::string_view value) {
    event.fields.emplace_back(std::string(key), eventValue(value));
    return event;
}

// Meant for counts that cannot be negative. An int would convert silently and -1 would become a
// huge number, so builders with int values call std::to_string themselves.
HistoryEvent& with(HistoryEvent& event, std::string_view key, size_t value) {
    return with(event, key, std::to_string(value));
}

}  // namespace

std::string eventValue(std::string_view text) {
    if (text.empty()) {
        return "-";
    }
    std::string value(text);
    for (char& c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and count as control
        // characters; as unsigned they pass unchanged. "a b|c" becomes "a_b_c", of the same
        // length.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7f || c == '|') {
            c = '_';
        }
    }
    return value;
}

namespace history_events {

HistoryEvent start(size_t held) {
    HistoryEvent made = event("start");
    return with(made, "held", held);
}

HistoryEvent stop(size_t returned, int status) {
    HistoryEvent made = event("stop");
    with(made, "returned", returned);
    return with(made, "status", std::to_string(status));
}

HistoryEvent command(CommandBy by, std::string_view word, std::string_view setting,
                     std::optional<int> fan) {
    HistoryEvent made = event("command", fan);
    // Whatever is neither request nor session is told as "profile", so a new CommandBy value needs
    // its own branch here.
    with(made, "by",
         by == CommandBy::request   ? "request"
         : by == CommandBy::session ? "session"
                                    : "profile");
    with(made, "word", word);
    return with(made, "setting", setting);
}

HistoryEvent reassert(int fan, int count, int of) {
    HistoryEvent made = event("reassert", fan);
    with(made, "count", std::to_string(count));
    return with(made, "of", std::to_string(of));
}

HistoryEvent giveUp(int fan, int after) {
    HistoryEvent made = event("give-up", fan);
    return with(made, "after", std::to_string(after));
}

HistoryEvent letGo(int fan, std::string_view why) {
    HistoryEvent made = event("let-go", fan);
    return with(made, "why", why);
}

HistoryEvent failsafe(int fan, std::string_view sensor) {
    HistoryEvent made = event("failsafe", fan);
    return with(made, "sensor", sensor);
}

HistoryEvent guardOn(std::string_view guard, size_t returned) {
    HistoryEvent made = event("guard-on");
    with(made, "guard", guard);
    return with(made, "returned", returned);
}

HistoryEvent guardOff(size_t reapplied) {
    HistoryEvent made = event("guard-off");
    return with(made, "reapplied", reapplied);
}

HistoryEvent sleep(size_t returned, const std::set<int>& stillManual) {
    HistoryEvent made = event("sleep");
    with(made, "returned", returned);
    // The field is left out when no fan is still manual, rather than told as "-". The set iterates
    // in ascending order, so fans 2 and 0 give "0,2", joined without a space to stay one word.
    if (!stillManual.empty()) {
        std::string list;
        for (int fan : stillManual) {
            list += (list.empty() ? "" : ",") + std::to_string(fan);
        }
        with(made, "still_manual", list);
    }
    return made;
}

HistoryEvent wake(size_t reapplied) {
    HistoryEvent made = event("wake");
    return with(made, "reapplied", reapplied);
}

HistoryEvent handBackFailed(int fan, std::string_view detail) {
    HistoryEvent made = event("handback-failed", fan);
    return with(made, "detail", detail);
}

HistoryEvent notFollowing(int fan, std::string_view target, std::string_view rpm) {
    HistoryEvent made = event("not-following", fan);
    with(made, "target", target);
    return with(made, "rpm", rpm);
}

HistoryEvent following(int fan) {
    return event("following", fan);
}

HistoryEvent profile(std::string_view name, size_t applied, std::string_view why) {
    HistoryEvent made = event("profile");
    with(made, "name", name);
    with(made, "applied", applied);
    return with(made, "why", why);
}

}  // namespace history_events

}  // namespace fanhelper
