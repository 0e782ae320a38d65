#include "daemon/fan_worker.h"

namespace fanhelper {

FanWorker::FanWorker(HeldFans held, SmcOpener openSmc)
    : held_(std::move(held)), openSmc_(std::move(openSmc)), thread_("fan-worker") {}

void FanWorker::start(FanCommand command) {
    // Cleared before the job is handed over, so that an interrupt asked for
    // right after this call reaches the job and none meant for an earlier one
    // does.
    stop_.clear();
    thread_.start([this, command = std::move(command)] {
        hearOnThisThread(&stop_);
        return runFanCommand(command, openSmc_, held_);
    });
}

void FanWorker::startHandBack() {
    stop_.clear();
    thread_.start([this] {
        held_.release(openSmc_);
        return std::string();
    });
}

}  // namespace fanhelper
