#include "fans/target_write.h"

#include "fans/fan_messages.h"
#include "fans/fan_timing.h"
#include "fans/manual_mode.h"
#include "fans/set_interruption.h"

namespace fanhelper {

void writeTargetVerified(SMC& smc, const Fan& fan, double rpm) {
    namespace timing = fan_timing;
    stopPointOfSet();
    auto written = writeWithRetry(smc, fan.targetKey, rpm, timing::kTargetWriteAttempts);
    if (!written.ok()) {
        if (written.error().kind == SMCError::Kind::refused) {
            throw FanFailure{fan_messages::keyRefused(fan.index, fan.targetKey)};
        }
        throw FanFailure{fan_messages::targetWriteFailed(fan.index, written.error().description())};
    }
    stopPointOfSet();
    // The target key, not the measured speed, is checked: the SMC takes a
    // target at once while the fan needs seconds to reach it.
    // The fan is engaged already: a stop heard in the wait rolls it back.
    if (waitForNumber(smc, fan.targetKey, rpm, timing::kTargetTolerance,
                      timing::kTargetReadbackWait, [] { stopPointOfSet(); })) {
        return;
    }
    double actual = smc.readNumber(fan.targetKey).value_or(timing::kUnreadableTarget);
    throw FanFailure{fan_messages::targetReadbackMismatch(fan.index, rpm, actual)};
}

}  // namespace fanhelper
