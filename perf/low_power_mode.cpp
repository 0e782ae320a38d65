#include "perf/low_power_mode.h"

#include "perf/perf_messages.h"
#include "platform/child_process.h"
#include "platform/text.h"

namespace fanhelper {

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
    // A daemon reply is one line, so line breaks inside pmset's message (LF or
    // CR LF) are shown the way multi-line reports travel.
    std::string text = isValidUtf8(outcome.output) ? trimWhitespace(outcome.output) : "";
    return std::string(perf_messages::kLowPowerFailed) +
           flattenLines(text, CarriageReturns::partOfLineBreak);
}

}  // namespace fanhelper
