#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/clock.h"

namespace fanhelper::interleaving {

/// The one clock of a schedule, and the one who decides what runs next.
///
/// The daemon's loop (the thread that waits for descriptors) and the fan job
/// under way (a thread of the runner's) take turns: only the one holding the
/// turn runs, the other waits at its last step. A step ends where the loop
/// waits for descriptors, where the job pauses, and at each of the job's SMC
/// exchanges; there the scheduler runs the schedule's actions that are due,
/// then hands the turn, chosen by its seeded generator, to one that can go
/// on now: the loop when a descriptor of its is ready or its wait is over,
/// the job when its pause is over. When none can, time jumps to the nearest
/// of their ends and the next action. So a seed gives one interleaving, the
/// same each time, and no real time passes.
class Scheduler final : public Clock {
  public:
    explicit Scheduler(uint64_t seed, double start = 1000.0);
    ~Scheduler() override;
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    double now() override { return now_; }
    void sleepFor(double seconds) override;
    int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) override;

    /// Runs `action` at `when`, between two steps, on whichever thread holds
    /// the turn then. Actions due at the same time run in the order given.
    void at(double when, std::function<void()> action);
    /// Runs `observer` at every step, before anything is decided: what it
    /// sees (replies, the machine) is what the last step left.
    void observeEachStep(std::function<void()> observer) { observer_ = std::move(observer); }

    // The fan job's thread, as the runner starts and ends it.

    /// Loop thread: job thread `thread` has started (it waits in
    /// jobBegins()); it may go on at once.
    void jobCreated(std::thread::id thread);
    /// Job thread: waits for its first turn.
    void jobBegins();
    /// Job thread: a step that takes no time (an SMC exchange).
    void jobStep();
    /// Job thread: the job is over; hands the turn back for good.
    void jobEnds();
    bool onJobThread() const;

    /// The generator every random choice of the schedule draws from.
    std::mt19937_64& random() { return random_; }

  private:
    enum class Who { loop, job };
    struct Waiting {
        bool parked = false;
        double until = 0;
        pollfd* fds = nullptr;
        nfds_t count = 0;
    };
    /// The turn's holder `me` stops at a step: the next one is chosen, and
    /// `me` waits until the turn is its own again.
    void step(Who me);
    Who decide();
    bool loopCanGoOn();

    double now_;
    std::mt19937_64 random_;
    std::function<void()> observer_;
    std::multimap<double, std::function<void()>> actions_;
    Waiting loop_;
    Waiting job_;
    bool jobExists_ = false;
    std::thread::id jobThread_;
    std::mutex mutex_;
    std::condition_variable turnChanged_;
    Who turn_ = Who::loop;
};

}  // namespace fanhelper::interleaving
