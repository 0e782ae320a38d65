#pragma once

#include <optional>

#include "daemon/server/request_handler.h"

namespace fanhelper {

/// What runs the daemon's fan jobs off the loop, one at a time: the fan
/// worker in the daemon, a runner of the test's own in tests. The loop hands
/// it a resolved command, hears through the descriptor that it has ended,
/// and collects its outcome; it never waits for one.
class FanJobRunner {
  public:
    virtual ~FanJobRunner() = default;
    /// Loop thread: a job runs, or its outcome has not been collected.
    virtual bool busy() const = 0;
    /// Turns readable when a job has ended; -1 when it could not be made.
    virtual int doneDescriptor() const = 0;
    /// Loop thread: the outcome of the job that ended, freeing the runner.
    virtual std::optional<FanJobOutcome> collect() = 0;
    /// Loop thread, only while !busy(): runs `command`.
    virtual void start(FanCommand command) = 0;
    /// Any thread: the running job's set stops at its next step and rolls
    /// back, failing with `reason` (a message constant).
    virtual void interrupt(const char* reason) = 0;
};

}  // namespace fanhelper
