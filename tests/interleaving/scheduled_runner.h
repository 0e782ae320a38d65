#pragma once

#include <optional>
#include <thread>

#include "daemon/held_fans.h"
#include "daemon/worker/fan_job_runner.h"
#include "fans/set_interruption.h"
#include "platform/file_descriptor.h"
#include "tests/interleaving/scheduler.h"

namespace fanhelper::interleaving {

/// Runs the daemon's fan jobs as its fan worker does (runFanCommand on a
/// connection of the job's own, over the worker's record of held fans), each
/// on a thread that goes on only when the scheduler gives it the turn: so a
/// job may be cut between any two of its exchanges and pauses.
class ScheduledRunner final : public FanJobRunner {
  public:
    ScheduledRunner(Scheduler& scheduler, HeldFans held, SmcOpener openSmc);
    ~ScheduledRunner() override;

    bool busy() const override { return busy_; }
    int doneDescriptor() const override { return doneRead_.get(); }
    std::optional<FanJobOutcome> collect() override;
    void start(FanCommand command) override;
    void interrupt(const char* reason) override { stop_.request(reason); }

    /// How many jobs it has started.
    size_t started() const { return started_; }

  private:
    Scheduler& scheduler_;
    HeldFans held_;  // the job thread's while a job runs
    SmcOpener openSmc_;
    StopRequest stop_;
    FileDescriptor doneRead_;
    FileDescriptor doneWrite_;
    bool busy_ = false;
    size_t started_ = 0;
    std::optional<FanJobOutcome> outcome_;
    std::thread thread_;
};

}  // namespace fanhelper::interleaving
