/*
 * Switches between two threads under one virtual clock, so that only the holder of turn_ runs.
 * Each wait or exchange records when its thread may go on and calls step(), which asks decide()
 * for the next holder and blocks until the turn comes back. Because only the holder touches the
 * clock, the actions and the waits, the mutex guards just turn_.
 */
#include "tests/interleaving/scheduler.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace fanhelper::interleaving {

namespace {
constexpr double kNever = std::numeric_limits<double>::infinity();
}

Scheduler::Scheduler(uint64_t seed, double start) : now_(start), random_(seed) {
    setCurrentClock(this);
}

Scheduler::~Scheduler() {
    setCurrentClock(nullptr);
}

void Scheduler::at(double when, std::function<void()> action) {
    actions_.emplace(when, std::move(action));
}

void Scheduler::sleepFor(double seconds) {
    const Who me = onJobThread() ? Who::job : Who::loop;
    Waiting& waiting = me == Who::job ? job_ : loop_;
    waiting.until = now_ + (seconds > 0 ? seconds : 0);
    waiting.fds = nullptr;
    waiting.count = 0;
    step(me);
}

int Scheduler::waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) {
    // A negative timeout waits for a descriptor alone; at 1000 s, a timeout of 250 ms ends the
    // wait at 1000.25.
    loop_.until = timeoutMs < 0 ? kNever : now_ + timeoutMs / 1000.0;
    loop_.fds = fds;
    loop_.count = count;
    step(Who::loop);
    return poll(fds, count, 0);
}

void Scheduler::jobCreated(std::thread::id thread) {
    jobThread_ = thread;
    jobExists_ = true;
    // The job counts as parked and able to go on now, but starts only once a step of the loop
    // draws it.
    job_ = Waiting{true, now_, nullptr, 0};
}

void Scheduler::jobBegins() {
    std::unique_lock<std::mutex> lock(mutex_);
    turnChanged_.wait(lock, [this] { return turn_ == Who::job; });
}

void Scheduler::jobStep() {
    job_.until = now_;
    job_.fds = nullptr;
    step(Who::job);
}

void Scheduler::jobEnds() {
    jobExists_ = false;
    // With the job cleared, decide() runs actions and moves time on this thread until the loop can
    // go on.
    job_ = Waiting{};
    const Who next = decide();  // the loop: nobody else is left
    std::lock_guard<std::mutex> lock(mutex_);
    turn_ = next;
    turnChanged_.notify_all();
}

bool Scheduler::onJobThread() const {
    return jobExists_ && std::this_thread::get_id() == jobThread_;
}

void Scheduler::step(Who me) {
    Waiting& mine = me == Who::job ? job_ : loop_;
    // Marked parked so that decide() may pick the caller again, in which case no thread switches.
    mine.parked = true;
    const Who next = decide();
    mine.parked = false;
    if (next == me) {
        return;
    }
    Waiting& theirs = next == Who::job ? job_ : loop_;
    theirs.parked = false;
    mine.parked = true;
    std::unique_lock<std::mutex> lock(mutex_);
    turn_ = next;
    turnChanged_.notify_all();
    turnChanged_.wait(lock, [this, me] { return turn_ == me; });
    mine.parked = false;
}

bool Scheduler::loopCanGoOn() {
    if (!loop_.parked) {
        return false;
    }
    if (loop_.until <= now_) {
        return true;
    }
    return loop_.fds != nullptr && poll(loop_.fds, loop_.count, 0) > 0;
}

// Runs what is due, then draws among those who can go on; when nobody can,
// time moves to the nearest end of a wait.
Scheduler::Who Scheduler::decide() {
    for (;;) {
        if (observer_) {
            observer_();
        }
        const bool actionDue = !actions_.empty() && actions_.begin()->first <= now_;
        const bool jobCan = jobExists_ && job_.parked && job_.until <= now_;
        const bool loopCan = loopCanGoOn();
        std::vector<int> choices;
        if (actionDue) {
            choices.push_back(0);
        }
        if (jobCan) {
            choices.push_back(1);
        }
        if (loopCan) {
            choices.push_back(2);
        }
        if (choices.empty()) {
            double next = actions_.empty() ? kNever : actions_.begin()->first;
            if (jobExists_ && job_.parked) {
                next = std::min(next, job_.until);
            }
            if (loop_.parked) {
                next = std::min(next, loop_.until);
            }
            if (std::isinf(next)) {
                // Nothing will ever happen: the loop waits without a timer
                // and no job runs. Only a broken service gets here. (Standard
                // error is the run's log file by now.)
                std::fputs("stuck: the loop waits for ever and no job runs\n", stdout);
                std::fflush(stdout);
                std::abort();
            }
            // With the job paused until 1000.3, an action at 1002 and the loop's timeout at 1005,
            // time moves to 1000.3 and the next round finds the job able to go on.
            now_ = std::max(now_, next);
            continue;
        }
        // With an action due and the loop ready, choices is {0, 2}: a draw of 7 gives 7 % 2 = 1,
        // the loop.
        const int chosen = choices[random_() % choices.size()];
        if (chosen == 0) {
            std::function<void()> action = std::move(actions_.begin()->second);
            // Erased before it runs, since the action may call at() and put another entry first.
            actions_.erase(actions_.begin());
            action();
            continue;
        }
        return chosen == 1 ? Who::job : Who::loop;
    }
}

}  // namespace fanhelper::interleaving
