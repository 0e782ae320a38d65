#include "platform/power_events.h"

namespace fanhelper {

// No platform here tells a daemon of sleep (the simulator's notices are its
// own).
std::unique_ptr<PowerEvents> platformPowerEvents() {
    return nullptr;
}

}  // namespace fanhelper
