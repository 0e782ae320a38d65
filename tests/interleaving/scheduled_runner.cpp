/*
 * Runs each fan command on a thread of its own and signals its end through a pipe. The thread
 * stores the outcome, then writes one byte. collect() takes that byte, joins the thread and yields
 * the outcome, and must succeed before the next start().
 */
#include "tests/interleaving/scheduled_runner.h"

#include <fcntl.h>
#include <unistd.h>

#include "daemon/server/request_handler.h"

namespace fanhelper::interleaving {

ScheduledRunner::ScheduledRunner(Scheduler& scheduler, HeldFans held, SmcOpener openSmc)
    : scheduler_(scheduler), held_(std::move(held)), openSmc_(std::move(openSmc)) {
    int ends[2] = {-1, -1};
    if (pipe(ends) == 0) {
        doneRead_ = FileDescriptor(ends[0]);
        doneWrite_ = FileDescriptor(ends[1]);
        // A collect() before the byte is there returns at once instead of blocking the turn's
        // holder.
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
}

ScheduledRunner::~ScheduledRunner() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ScheduledRunner::start(FanCommand command) {
    stop_.clear();
    busy_ = true;
    ++started_;
    outcome_.reset();
    thread_ = std::thread([this, command = std::move(command)] {
        scheduler_.jobBegins();
        hearOnThisThread(&stop_);
        FanJobOutcome outcome;
        try {
            outcome = runFanCommand(command, openSmc_, held_);
        } catch (...) {
            outcome = FanJobOutcome{};  // as the fan worker answers a job that threw
        }
        hearOnThisThread(nullptr);
        outcome_ = std::move(outcome);
        // Comes before jobEnds(), whose decide() polls the loop's descriptors: a loop waiting on
        // this pipe is then ready.
        const char byte = 1;
        (void)write(doneWrite_.get(), &byte, 1);
        scheduler_.jobEnds();
    });
    scheduler_.jobCreated(thread_.get_id());
}

std::optional<FanJobOutcome> ScheduledRunner::collect() {
    char byte = 0;
    if (!busy_ || read(doneRead_.get(), &byte, 1) != 1) {
        return std::nullopt;
    }
    thread_.join();
    busy_ = false;
    return std::move(outcome_);
}

}  // namespace fanhelper::interleaving
