#pragma once

#include <optional>
#include <string>

#include "daemon/held_fans.h"
#include "daemon/request_handler.h"
#include "daemon/smc_opener.h"
#include "daemon/worker_thread.h"
#include "fans/set_interruption.h"

namespace fanhelper {

/// The daemon's fan worker: the one thread that writes fan keys. It runs one
/// job at a time on an SMC connection of its own and owns the record of the
/// fans the daemon holds, which only its jobs touch. The loop hands it jobs
/// and collects their replies; it never waits for one.
class FanWorker {
  public:
    FanWorker(HeldFans held, SmcOpener openSmc);

    /// Loop thread: a job runs, or its reply has not been collected.
    bool busy() const { return thread_.busy(); }
    /// Turns readable when a job has ended.
    int doneDescriptor() const { return thread_.doneDescriptor(); }
    /// Loop thread: the reply of the job that ended, freeing the worker.
    std::optional<std::string> collect() { return thread_.collect(); }

    /// Loop thread, only while !busy(): runs `command`.
    void start(FanCommand command);
    /// Loop thread, only while !busy(): hands every fan the daemon holds back
    /// to automatic (Ftst too, when the daemon wrote it). Its reply is empty.
    void startHandBack();
    /// Any thread: the running job's set stops at its next step and rolls
    /// back, failing with `reason` (a message constant).
    void interrupt(const char* reason) { stop_.request(reason); }

  private:
    HeldFans held_;  // the worker thread's, through its jobs alone
    SmcOpener openSmc_;
    StopRequest stop_;
    WorkerThread thread_;  // last: its thread starts when everything above exists
};

}  // namespace fanhelper
