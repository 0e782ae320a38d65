#pragma once

#include <poll.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "platform/clock.h"

namespace fanhelper::testing {

/// A clock for the daemon's service run in the test's process: time stands
/// still while anyone works, and jumps to the nearest deadline once every
/// one of them waits, so the daemon's pauses, looks and time limits take no
/// real time while everything they decide happens in the order it would.
///
/// Who waits: the service's loop in waitForDescriptors (it polls its real
/// descriptors in slices of a millisecond, and is idle once a whole slice
/// found nothing), the fan job's thread in sleepFor (the runner tells the
/// clock when a job is under way, so that one between two pauses is known to
/// be working), and the test's threads in pass(), waitUntil() and
/// awaitingReply(). Time moves only while a test thread waits: in pass() and
/// waitUntil() for anything due; while awaiting a reply only so far as a fan
/// job under way needs (the loop's deadlines up to the job's next wake fire
/// on the way), so a reply never comes later in time than its work. A
/// condition a test waits for is asked again after everything the daemon
/// did, before time jumps past it. Installed as the current clock while it
/// lives.
class IdleJumpClock final : public Clock {
  public:
    explicit IdleJumpClock(double start = 1000.0);
    ~IdleJumpClock() override;
    IdleJumpClock(const IdleJumpClock&) = delete;
    IdleJumpClock& operator=(const IdleJumpClock&) = delete;

    double now() override;
    /// Moves with now(), as the fake clock's does.
    double wallNow() override;
    void sleepFor(double seconds) override;
    int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) override;

    /// The runner: a fan job starts, and its outcome was collected.
    void jobStarted();
    void jobCollected();

    /// Test threads: lets `seconds` go by, the daemon acting meanwhile.
    void pass(double seconds);
    /// Test threads: waits until `holds` (asked again after whatever the
    /// daemon did), for at most `seconds` of this clock; whether it came
    /// true.
    bool waitUntil(const std::function<bool()>& holds, double seconds);

    /// While one lives, a test thread waits for a reply to what it sent.
    class AwaitingReply {
      public:
        explicit AwaitingReply(IdleJumpClock& clock);
        ~AwaitingReply();
        AwaitingReply(const AwaitingReply&) = delete;
        AwaitingReply& operator=(const AwaitingReply&) = delete;

      private:
        IdleJumpClock& clock_;
    };

  private:
    struct Waiter {
        double until;
        /// For a waitUntil: the moment its condition was last found false.
        uint64_t checked = 0;
        bool condition = false;
    };
    /// Under the mutex: whether time may jump now, and to when.
    bool mayJump(double& to) const;
    uint64_t addWaiter(Waiter waiter);
    void changed();

    mutable std::mutex mutex_;
    std::condition_variable moved_;
    double now_;
    /// Bumped by everything that may have changed what a waiter sees: a
    /// jump, the loop coming back to wait, a job's pause beginning, a test
    /// thread starting to wait.
    uint64_t epoch_ = 1;
    bool loopWaiting_ = false;
    double loopUntil_ = 0;
    /// The epoch at which the loop's last whole slice found nothing.
    uint64_t loopIdleAt_ = 0;
    bool jobRunning_ = false;
    std::multimap<double, int> sleepers_;  // the daemon's threads in sleepFor, by wake
    std::map<uint64_t, Waiter> waiters_;   // test threads in pass or waitUntil
    uint64_t nextWaiter_ = 1;
    int awaitingReplies_ = 0;
};

}  // namespace fanhelper::testing
