#include "fans/set_interruption.h"

#include "fans/fan_messages.h"
#include "platform/stop_signals.h"

namespace fanhelper {
namespace {

// Each thread hears its own request: the daemon's loop reads while its fan
// worker sets, and only the worker's sets may be stopped by the worker's
// request.
thread_local const StopRequest* threadRequest = nullptr;

const char* pendingReason() {
    if (stopSignal() != 0) {
        return fan_messages::kInterrupted;
    }
    return threadRequest != nullptr ? threadRequest->reason() : nullptr;
}

}  // namespace

void hearOnThisThread(const StopRequest* request) {
    threadRequest = request;
}

bool hearsStopRequestOnThisThread() {
    return threadRequest != nullptr;
}

void stopPointOfSet(const Fan* engaging, bool unlockWritten) {
    const char* reason = pendingReason();
    if (reason == nullptr) {
        return;
    }
    SetInterrupted stopped{{reason}, std::nullopt, unlockWritten};
    if (engaging != nullptr) {
        stopped.engaging = *engaging;
    }
    throw stopped;
}

}  // namespace fanhelper
