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
        return std::string(PerfMessage::lowPowerFailed) + outcome.startError;
    }
    if (outcome.status == 0) {
        return std::string(PerfMessage::lowPowerOk) + (on ? "1" : "0");
    }
    std::string text = isValidUtf8(outcome.output) ? trimWhitespace(outcome.output) : "";
    return std::string(PerfMessage::lowPowerFailed) + text;
}

}  // namespace fanhelper
