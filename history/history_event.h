#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fanhelper {

/// Something the daemon did or saw, with its cause: a kind ("reassert",
/// "sleep", ...), the fan it concerns when it concerns one, and its other
/// fields in the order they are told. Values never hold a space.
struct HistoryEvent {
    /// UTC seconds since 1970; 0 until it is recorded.
    int64_t time = 0;
    std::string kind;
    std::optional<int> fan;
    std::vector<std::pair<std::string, std::string>> fields;

    bool operator==(const HistoryEvent&) const = default;
};

/// `text` fit to be an event's value: every space, control character and
/// '|' becomes '_', and an empty text "-".
std::string eventValue(std::string_view text);

/// Who gave a fan command.
enum class CommandBy { request, session, profile };

/// The events the daemon records, one builder each; the time is set when
/// the event is recorded.
namespace history_events {

/// `held`: the fans the start took over from a dead daemon's record.
HistoryEvent start(size_t held);
HistoryEvent stop(size_t returned, int status);
/// `word` the request's word (SET, SETFAN, ...), `setting` what it asked
/// ("50%", "rpm=2000", "auto", "curve"); `fan` when it names one fan.
HistoryEvent command(CommandBy by, std::string_view word, std::string_view setting,
                     std::optional<int> fan);
HistoryEvent reassert(int fan, int count, int of);
HistoryEvent giveUp(int fan, int after);
HistoryEvent letGo(int fan, std::string_view why);
HistoryEvent failsafe(int fan, std::string_view sensor);
/// `guard` "thermal" or "ceiling".
HistoryEvent guardOn(std::string_view guard, size_t returned);
HistoryEvent guardOff(size_t reapplied);
HistoryEvent sleep(size_t returned, const std::set<int>& stillManual);
HistoryEvent wake(size_t reapplied);
HistoryEvent handBackFailed(int fan, std::string_view detail);
HistoryEvent notFollowing(int fan, std::string_view target, std::string_view rpm);
HistoryEvent following(int fan);
/// `why` "use", "boot", "ac" or "battery".
HistoryEvent profile(std::string_view name, size_t applied, std::string_view why);

}  // namespace history_events

}  // namespace fanhelper
