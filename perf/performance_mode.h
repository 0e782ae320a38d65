#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper {

/// One process lowered by performance mode.
struct PerfEntry {
    int32_t pid = 0;
    int32_t originalNice = 0;
    int32_t loweredNice = 0;

    bool operator==(const PerfEntry&) const = default;
};

/// TARNWICK_PERF_STATE when present (even empty), else
/// "/var/run/com.tarnwick.fanhelper.perf"; fixed at first use.
const std::string& perfStatePath();

/// The entries of the state file (lenient reader); never fails.
std::vector<PerfEntry> readPerformanceEntries();

/// Restores recorded processes still at their lowered value, deletes the
/// state file, and returns how many were restored.
int restorePerformanceEntries();

/// Restores first, then lowers up to 16 processes by 12 (at most 20) and
/// records them. "OK perf_on lowered=<n> pids=<a,b>".
std::string applyPerformance(const std::vector<int32_t>& pids);

}  // namespace fanhelper
