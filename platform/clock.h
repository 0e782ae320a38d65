#pragma once

#include <poll.h>

namespace fanhelper {

/// The time seam. Every wait and deadline of the program goes through the
/// process's current clock, so tests can swap in a fake one that advances
/// instantly and records each sleep.
class Clock {
  public:
    virtual ~Clock() = default;
    /// Seconds on a monotonic scale (CLOCK_MONOTONIC for the real clock, which
    /// is shared by every process on the machine).
    virtual double now() = 0;
    /// Blocks the calling thread for the given number of seconds (<= 0: no wait).
    virtual void sleepFor(double seconds) = 0;
    /// UTC seconds since 1970 (CLOCK_REALTIME for the real clock), for the
    /// times the program tells; never for a wait or a deadline, since it may
    /// jump.
    virtual double wallNow();

    /// Waits as poll(2) does until one of `fds` is ready or `timeoutMs` has
    /// passed (-1: no limit): the daemon's loop waits here, so that a test's
    /// clock decides what happens, and how much time passes, meanwhile.
    virtual int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs);
};

/// The clock in force: the real one unless a test installed another.
Clock& currentClock();

/// Installs `clock` as the current clock (nullptr restores the real one).
/// The caller keeps ownership and must outlive its use.
void setCurrentClock(Clock* clock);

/// Shorthands for currentClock().now() / sleepFor() / wallNow().
double now();
void sleepFor(double seconds);
double wallNow();
int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs);

}  // namespace fanhelper
