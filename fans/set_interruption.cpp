#include "fans/set_interruption.h"

#include "fans/fan_messages.h"
#include "platform/stop_signals.h"

namespace fanhelper {

void stopPointOfSet(const Fan* engaging, bool unlockWritten) {
    if (stopSignal() == 0) {
        return;
    }
    SetInterrupted stopped{{fan_messages::kInterrupted}, std::nullopt, unlockWritten};
    if (engaging != nullptr) {
        stopped.engaging = *engaging;
    }
    throw stopped;
}

}  // namespace fanhelper
