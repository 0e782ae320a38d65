#include "perf/low_power_mode.h"

#include <string_view>
#include <vector>

#include "perf/perf_messages.h"
#include "platform/child_process.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

constexpr std::string_view kSetting = "lowpowermode";

// The reply for a pmset that did not end well: the start error, or its
// trimmed output. A daemon reply is one line, so line breaks inside pmset's
// message (LF or CR LF) are shown the way multi-line reports travel.
std::string failure(const ChildOutcome& outcome) {
    if (!outcome.started) {
        return std::string(perf_messages::kLowPowerFailed) + outcome.startError;
    }
    std::string text = isValidUtf8(outcome.output) ? trimWhitespace(outcome.output) : "";
    return std::string(perf_messages::kLowPowerFailed) +
           flattenLines(text, CarriageReturns::partOfLineBreak);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of one line of `pmset -g`, split at blanks and tabs.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && isBlank(line[at])) {
            ++at;
        }
        size_t end = at;
        while (end < line.size() && !isBlank(line[end])) {
            ++end;
        }
        if (end > at) {
            words.push_back(line.substr(at, end - at));
        }
        at = end;
    }
    return words;
}

// True when `pmset -g`, which lists one setting a line as its name and
// value, lists the low-power setting with `value`.
bool listsSetting(std::string_view listing, std::string_view value) {
    for (std::string_view line : splitDroppingEmpty(listing, '\n')) {
        std::vector<std::string_view> words = wordsOf(line);
        if (words.size() >= 2 && words[0] == kSetting) {
            return words[1] == value;
        }
    }
    return false;
}

}  // namespace

std::string setLowPowerMode(bool on) {
    return setLowPowerMode(on, "/usr/bin/pmset");
}

std::string setLowPowerMode(bool on, ChildStopper* stopper) {
    return setLowPowerMode(on, "/usr/bin/pmset", stopper);
}

std::string setLowPowerMode(bool on, const std::string& pmsetPath, ChildStopper* stopper) {
    const std::string value = on ? "1" : "0";
    // Every request runs pmset; the current setting is never read first.
    ChildOutcome outcome = runChild(pmsetPath, {"-a", std::string(kSetting), value}, stopper);
    if (!outcome.started || outcome.status != 0) {
        return failure(outcome);
    }
    // A Mac without low power mode takes the setting, exits 0 and changes
    // nothing: only the settings in use tell whether it took.
    ChildOutcome settings = runChild(pmsetPath, {"-g"}, stopper);
    if (!settings.started || settings.status != 0) {
        return failure(settings);
    }
    if (!listsSetting(settings.output, value)) {
        return std::string(perf_messages::kLowPowerUnsupported);
    }
    return std::string(perf_messages::kLowPowerOk) + value;
}

}  // namespace fanhelper
