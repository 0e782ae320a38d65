#include "daemon/shared_status_reading.h"

namespace fanhelper {

const std::string& SharedStatusReading::at(double now, const std::function<std::string()>& read) {
    // A clock that went back (a fake one in tests) makes the reading stale.
    if (!readAt_ || now < *readAt_ || now - *readAt_ >= kTick) {
        line_ = read();
        readAt_ = now;
    }
    return line_;
}

}  // namespace fanhelper
