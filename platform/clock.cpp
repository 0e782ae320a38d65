/*
 * Routes the free time functions through one replaceable clock: each call asks currentClock(),
 * which yields the installed clock or else the real one. Installing a clock therefore redirects
 * later readings and waits together. The pointer is neither locked nor owned.
 */
#include "platform/clock.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace fanhelper {
namespace {

class RealClock final : public Clock {
  public:
    double now() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }

    void sleepFor(double seconds) override {
        // Negated so that NaN returns here too, like zero and negatives.
        if (!(seconds > 0)) {
            return;
        }
        timespec request{};
        // 2.25 becomes 2 s and 250000000 ns; nanosleep rejects a nanosecond part of 1e9 or more.
        double whole = std::floor(seconds);
        request.tv_sec = static_cast<time_t>(whole);
        request.tv_nsec = static_cast<long>((seconds - whole) * 1e9);
        timespec remaining{};
        // A signal must not shorten a protocol wait: sleep the rest.
        while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
            request = remaining;
        }
    }
};

RealClock realClock;
Clock* installed = nullptr;

}  // namespace

double Clock::wallNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

int Clock::waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) {
    return poll(fds, count, timeoutMs);
}

Clock& currentClock() {
    return installed != nullptr ? *installed : realClock;
}

// Null brings the real clock back; any other clock must outlive its installation.
void setCurrentClock(Clock* clock) {
    installed = clock;
}

double now() {
    return currentClock().now();
}

void sleepFor(double seconds) {
    currentClock().sleepFor(seconds);
}

double wallNow() {
    return currentClock().wallNow();
}

int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) {
    return currentClock().waitForDescriptors(fds, count, timeoutMs);
}

}  // namespace fanhelper
