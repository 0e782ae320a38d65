#pragma once

#include <optional>
#include <string>

#include "daemon/held_fans.h"
#include "daemon/server/request_handler.h"
#include "daemon/worker/fan_job_runner.h"
#include "daemon/worker/kept_smc.h"
#include "daemon/worker/smc_opener.h"
#include "daemon/worker/worker_thread.h"
#include "fans/set_interruption.h"

namespace fanhelper {

/// The daemon's fan worker: the one thread that writes fan keys. It runs one
/// job at a time on an SMC connection of its own, kept with the fans
/// discovered on it from one job to the next (dropped, and opened and
/// discovered again at the next job, once an exchange on it failed, a key it
/// knew has gone, the fan count changed or a job threw), and owns the record
/// of the fans the daemon holds, which only its jobs touch. The loop hands it
/// jobs and collects their outcomes; it never waits for one.
class FanWorker final : public FanJobRunner {
  public:
    FanWorker(HeldFans held, SmcOpener openSmc);

    /// Loop thread: a job runs, or its outcome has not been collected.
    bool busy() const override { return thread_.busy(); }
    /// Turns readable when a job has ended.
    int doneDescriptor() const override { return thread_.doneDescriptor(); }
    /// Loop thread: the outcome of the job that ended, freeing the worker.
    std::optional<FanJobOutcome> collect() override { return thread_.collect(); }

    /// Loop thread, only while !busy(): runs `command`.
    void start(FanCommand command) override;
    /// Any thread: the running job's set stops at its next step and rolls
    /// back, failing with `reason` (a message constant).
    void interrupt(const char* reason) override { stop_.request(reason); }

  private:
    /// Worker thread: the kept connection, its fans discovered.
    std::shared_ptr<SMC> keptConnection();

    HeldFans held_;  // the worker thread's, through its jobs alone
    KeptSmc smc_;    // the worker thread's, through its jobs alone
    StopRequest stop_;
    WorkerThread<FanJobOutcome> thread_;  // last: its thread starts when all above exists
};

}  // namespace fanhelper
