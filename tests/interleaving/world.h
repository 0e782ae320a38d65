#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/interleaving/schedule.h"

namespace fanhelper::interleaving {

/// What one run of a schedule found: each promise the daemon broke, and its
/// log.
struct Verdict {
    std::vector<std::string> failures;
    std::string log;
    /// What the schedule did and what each request was answered, by time.
    std::string story;
    /// Simulated seconds the run took.
    double seconds = 0;
};

/// Runs the daemon's service in this process under `schedule`, its
/// interleaving drawn from `seed`, and judges it: after every step, at each
/// reply and sleep acknowledgement, once the schedule has settled (HELD and
/// the machine), and after the stop that ends it.
Verdict runSchedule(const Schedule& schedule, uint64_t seed);

}  // namespace fanhelper::interleaving
