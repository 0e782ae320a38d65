#pragma once

#include <atomic>
#include <optional>

#include "fans/fan.h"

namespace fanhelper {

/// A set stopped by a stop request (a signal, or the stop request of its
/// thread) between two of its steps. Its message is the request's reason,
/// "interrupted" for a signal. The rollback needs more than a failure does:
/// the fan whose engagement was under way has had its mode written and goes
/// back too, and Ftst is released when that engagement set it.
struct SetInterrupted : FanFailure {
    /// The fan under engagement, once its mode key has been written.
    std::optional<Fan> engaging;
    /// Whether that engagement wrote Ftst.
    bool unlockWritten = false;
};

/// A request to stop the sets of one thread, besides a stop signal: the
/// daemon's fan worker holds one, so that the loop can stop the job it runs
/// (the machine going to sleep, the app that asked for it gone) as a signal
/// stops the command line's set. The reason is the stopped set's failure
/// message; it must live as long as the program (a message constant).
class StopRequest {
  public:
    void request(const char* reason) { reason_.store(reason); }
    void clear() { reason_.store(nullptr); }
    /// The reason, or nullptr while none is requested.
    const char* reason() const { return reason_.load(); }

  private:
    std::atomic<const char*> reason_{nullptr};
};

/// Makes `request` (nullptr: none) the one the stop points of the calling
/// thread hear beside the stop signal. The caller keeps it alive meanwhile.
void hearOnThisThread(const StopRequest* request);

/// Whether the calling thread hears a stop request of its own: its stops
/// must be heard within a poll interval (the daemon's fan worker stops its
/// set within a second of a sleep notice), so its pauses are cut in pieces.
bool hearsStopRequestOnThisThread();

/// The one place where setting fan power hears of a stop request: called
/// between the steps of engaging manual mode and writing a target, it throws
/// SetInterrupted when one is pending. A return to automatic never calls it,
/// so it finishes its work whatever arrives.
void stopPointOfSet(const Fan* engaging = nullptr, bool unlockWritten = false);

}  // namespace fanhelper
