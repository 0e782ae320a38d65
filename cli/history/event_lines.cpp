/*
 * Turns a daemon event into one line of text for a person. describeEvent finds the event's kind in
 * a table of small functions, and the one that matches asks a Fields reader for what its sentence
 * needs. The reader answers even when something is absent but remembers the gap, and a sentence
 * with a gap is dropped for the raw form of the event. An unknown kind takes the same way out, so
 * no event is lost from the listing.
 */
#include "cli/history/event_lines.h"

#include <functional>
#include <optional>

#include "cli/history/history_messages.h"

namespace fanhelper {

namespace {

namespace msg = history_messages;

/// The fields a sentence needs; nothing when one is missing.
class Fields {
  public:
    explicit Fields(const HistoryEvent& event) : event_(event) {}

    // Looking up an absent key gives empty text and clears complete_, so the table's functions can
    // run straight through without checks of their own.
    std::string_view operator[](std::string_view key) {
        if (const std::string* value = event_.field(key)) {
            return *value;
        }
        complete_ = false;
        return {};
    }
    /// Empty when absent, and not missing.
    std::string_view optional(std::string_view key) const {
        const std::string* value = event_.field(key);
        return value ? std::string_view(*value) : std::string_view();
    }
    // The 0 is a placeholder and not fan 0; complete_ is false by then, so the sentence holding it
    // is not shown.
    int fan() {
        if (!event_.fan) {
            complete_ = false;
            return 0;
        }
        return *event_.fan;
    }
    // For kinds that make sense without a fan: an absent one does not spoil the sentence.
    std::optional<int> maybeFan() const { return event_.fan; }
    bool complete() const { return complete_; }

  private:
    // A reference, so the event must outlive this reader and the views it hands out.
    const HistoryEvent& event_;
    bool complete_ = true;
};

using Sentence = std::string (*)(Fields& f);

struct KnownKind {
    std::string_view kind;
    Sentence sentence;
};

constexpr KnownKind kKinds[] = {
    {"start", [](Fields& f) { return msg::started(f.optional("held")); }},
    {"stop", [](Fields& f) { return msg::stopped(f["returned"]); }},
    {"command",
     [](Fields& f) {
         const std::string_view setting = f["setting"];
         // An absent setting reads as empty, takes the other branch and is then dropped as
         // incomplete.
         if (setting == "auto") {
             return msg::commandAuto(f.maybeFan(), f["by"], f["word"]);
         }
         return msg::commandSet(f.maybeFan(), setting, f["by"], f["word"]);
     }},
    {"reassert", [](Fields& f) { return msg::reasserted(f.fan(), f["count"], f["of"]); }},
    {"give-up", [](Fields& f) { return msg::gaveUp(f.fan(), f["after"]); }},
    {"let-go", [](Fields& f) { return msg::letGo(f.fan(), f["why"]); }},
    {"failsafe", [](Fields& f) { return msg::failSafe(f.fan(), f["sensor"]); }},
    {"guard-on", [](Fields& f) { return msg::guardOn(f["guard"], f["returned"]); }},
    {"guard-off", [](Fields& f) { return msg::guardOff(f["reapplied"]); }},
    {"sleep", [](Fields& f) { return msg::sleeping(f["returned"], f.optional("still_manual")); }},
    {"wake", [](Fields& f) { return msg::woken(f["reapplied"]); }},
    {"handback-failed", [](Fields& f) { return msg::handBackFailed(f.fan(), f["detail"]); }},
    {"not-following", [](Fields& f) { return msg::notFollowing(f.fan(), f["target"], f["rpm"]); }},
    {"following", [](Fields& f) { return msg::following(f.fan()); }},
    {"profile", [](Fields& f) { return msg::profileApplied(f["name"], f["applied"], f["why"]); }},
};

}  // namespace

std::string rawEvent(const HistoryEvent& event) {
    std::string line = event.kind;
    if (event.fan) {
        line += " fan=" + std::to_string(*event.fan);
    }
    for (const auto& [key, value] : event.fields) {
        line += " " + key + "=" + value;
    }
    return line;
}

std::string describeEvent(const HistoryEvent& event) {
    for (const KnownKind& known : kKinds) {
        if (known.kind == event.kind) {
            // The sentence has to be built before complete() is asked, because the gaps are found
            // only while it is being built.
            Fields fields(event);
            std::string sentence = known.sentence(fields);
            return fields.complete() ? sentence : rawEvent(event);
        }
    }
    return rawEvent(event);
}

std::string eventLine(const HistoryEvent& event, std::string_view clock) {
    return std::string(clock) + " " + describeEvent(event);
}

}  // namespace fanhelper
