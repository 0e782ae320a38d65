#include "perf/low_power_mode.h"

#include "perf/perf_messages.h"
#include "platform/child_process.h"
#include "platform/shared_words.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

// A daemon reply is one line, so line breaks inside pmset's message are shown
// the way multi-line reports travel: as " | ".
std::string flattenLines(const std::string& text) {
    std::string flat;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (text[i] == '\n') {
            flat += shared_words::kLineJoin;
        } else {
            flat += text[i];
        }
    }
    return flat;
}

}  // namespace

std::string setLowPowerMode(bool on) {
    return setLowPowerMode(on, "/usr/bin/pmset");
}

std::string setLowPowerMode(bool on, const std::string& pmsetPath) {
    // Every request runs pmset; the current setting is never read first.
    ChildOutcome outcome = runChild(pmsetPath, {"-a", "lowpowermode", on ? "1" : "0"});
    if (!outcome.started) {
        return std::string(perf_messages::kLowPowerFailed) + outcome.startError;
    }
    if (outcome.status == 0) {
        return std::string(perf_messages::kLowPowerOk) + (on ? "1" : "0");
    }
    std::string text = isValidUtf8(outcome.output) ? trimWhitespace(outcome.output) : "";
    return std::string(perf_messages::kLowPowerFailed) + flattenLines(text);
}

}  // namespace fanhelper
