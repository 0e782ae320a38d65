/*
 * Steps a simulated time forward for the daemon's loop, its fan job and the test's threads, which
 * share one mutex and condition variable. After the constructor, only waitForDescriptors moves
 * now_: when a poll slice found nothing, it asks mayJump for the nearest deadline and wakes the
 * others. The epoch counter ties this together, since an idle slice or a waiter's failed check
 * counts only for the epoch it was made in.
 */
#include "tests/e2e/daemon/idle_jump_clock.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace fanhelper::testing {

namespace {

constexpr double kNever = std::numeric_limits<double>::infinity();
/// How long one real poll of the loop's descriptors lasts.
constexpr int kSliceMs = 1;
constexpr double kWallAtStart = 1766130000;

}  // namespace

IdleJumpClock::IdleJumpClock(double start) : now_(start) {
    setCurrentClock(this);
}

IdleJumpClock::~IdleJumpClock() {
    setCurrentClock(nullptr);
}

double IdleJumpClock::now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

double IdleJumpClock::wallNow() {
    return kWallAtStart - 1000.0 + now();
}

// The caller holds mutex_.
void IdleJumpClock::changed() {
    ++epoch_;
    moved_.notify_all();
}

void IdleJumpClock::sleepFor(double seconds) {
    if (seconds <= 0) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = now_ + seconds;
    const auto sleeper = sleepers_.emplace(until, 0);
    changed();
    moved_.wait(lock, [&] { return now_ >= until; });
    // Until this erase the entry's wake is not after now_, so mayJump holds time still for a woken
    // sleeper.
    sleepers_.erase(sleeper);
}

int IdleJumpClock::waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = timeoutMs < 0 ? kNever : now_ + timeoutMs / 1000.0;
    // What the loop did since it last waited is for the waiters to see
    // before time moves on.
    changed();
    for (;;) {
        const uint64_t began = epoch_;
        loopWaiting_ = true;
        loopUntil_ = until;
        lock.unlock();
        const int ready = ::poll(fds, count, timeoutMs == 0 ? 0 : kSliceMs);
        lock.lock();
        // A negative result, poll's error, is handed back here too.
        if (ready != 0) {
            loopWaiting_ = false;
            changed();
            return ready;
        }
        if (timeoutMs == 0 || now_ >= until) {
            loopWaiting_ = false;
            return 0;
        }
        // If the epoch moved during the slice, the empty poll may predate that change, so another
        // slice is needed before any jump.
        if (began == epoch_) {
            loopIdleAt_ = began;
            double to = 0;
            if (mayJump(to)) {
                now_ = to;
                changed();
            }
        }
    }
}

bool IdleJumpClock::mayJump(double& to) const {
    if (!loopWaiting_ || loopIdleAt_ != epoch_) {
        return false;
    }
    for (const auto& [until, unused] : sleepers_) {
        if (until <= now_) {
            return false;  // woken, about to go on
        }
    }
    if (jobRunning_ && sleepers_.empty()) {
        return false;  // a job between two pauses
    }
    bool testWaits = false;
    to = loopUntil_;
    for (const auto& [id, waiter] : waiters_) {
        // Blocks on a waiter whose time has come but has not yet left, and on a condition not yet
        // found false in this epoch.
        if (waiter.until <= now_ || (waiter.condition && waiter.checked != epoch_)) {
            return false;
        }
        testWaits = true;
        to = std::min(to, waiter.until);
    }
    // With only a reply awaited, a running job has a sleeper here, so its wake bounds the jump
    // below.
    if (!testWaits && !(awaitingReplies_ > 0 && jobRunning_)) {
        return false;
    }
    if (!sleepers_.empty()) {
        // With the loop due at 1005, a waiter at 1010 and a sleeper at 1002.5, time jumps to
        // 1002.5.
        to = std::min(to, sleepers_.begin()->first);
    }
    return to != kNever && to > now_;
}

void IdleJumpClock::jobStarted() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobRunning_ = true;
}

void IdleJumpClock::jobCollected() {
    std::lock_guard<std::mutex> lock(mutex_);
    jobRunning_ = false;
}

uint64_t IdleJumpClock::addWaiter(Waiter waiter) {
    const uint64_t id = nextWaiter_++;
    waiters_.emplace(id, waiter);
    changed();
    return id;
}

void IdleJumpClock::pass(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = now_ + std::max(seconds, 0.0);
    const uint64_t id = addWaiter({until});
    moved_.wait(lock, [&] { return now_ >= until; });
    waiters_.erase(id);
}

bool IdleJumpClock::waitUntil(const std::function<bool()>& holds, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    const double until = now_ + std::max(seconds, 0.0);
    // A checked of 0 never equals epoch_, which starts at 1, so time cannot jump before the first
    // check.
    const uint64_t id = addWaiter({until, 0, true});
    for (;;) {
        const uint64_t seen = epoch_;
        // Read before the condition is asked, so it gets one last check at the deadline; zero
        // seconds means exactly one check.
        const bool over = now_ >= until;
        // Unlocked because the condition may itself use this clock, whose mutex is not recursive.
        lock.unlock();
        const bool held = holds();
        lock.lock();
        if (held || over) {
            waiters_.erase(id);
            return held;
        }
        waiters_[id].checked = seen;
        moved_.wait_for(lock, std::chrono::milliseconds(2), [&] { return epoch_ != seen; });
    }
}

IdleJumpClock::AwaitingReply::AwaitingReply(IdleJumpClock& clock) : clock_(clock) {
    std::lock_guard<std::mutex> lock(clock_.mutex_);
    ++clock_.awaitingReplies_;
    clock_.changed();
}

IdleJumpClock::AwaitingReply::~AwaitingReply() {
    std::lock_guard<std::mutex> lock(clock_.mutex_);
    // Needs no new epoch: a lower count can only forbid a jump.
    --clock_.awaitingReplies_;
}

}  // namespace fanhelper::testing
