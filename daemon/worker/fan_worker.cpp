#include "daemon/worker/fan_worker.h"

namespace fanhelper {

FanWorker::FanWorker(HeldFans held, SmcOpener openSmc)
    : held_(std::move(held)), smc_(std::move(openSmc)), thread_("fan-worker") {}

std::shared_ptr<SMC> FanWorker::keptConnection() {
    std::shared_ptr<SMC> smc = smc_.connection();
    if (smc) {
        // Discovered once per connection, so that each later job's open
        // reads the fan count and a machine whose fans changed is opened
        // afresh.
        (void)smc_.fans(*smc);
    }
    return smc;
}

void FanWorker::start(FanCommand command) {
    // Cleared before the job is handed over, so that an interrupt asked for
    // right after this call reaches the job and none meant for an earlier one
    // does.
    stop_.clear();
    thread_.start([this, command = std::move(command)] {
        hearOnThisThread(&stop_);
        try {
            return runFanCommand(
                command, [this] { return keptConnection(); }, held_);
        } catch (...) {
            // A job cut short may have left the connection anywhere.
            smc_.drop();
            throw;
        }
    });
}

}  // namespace fanhelper
