#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/system_error.h"

namespace fanhelper {

class ProcessPriority;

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
/// state file, and returns how many were restored. A state file that is
/// there but cannot be read is an error and stays where it is, and so is one
/// that cannot be deleted.
Result<int, SystemError> restorePerformanceEntries();

/// Restores first, then lowers up to 16 processes by 12 (at most 20) and
/// records them. "OK perf_on lowered=<n> pids=<a,b>". Each process is
/// recorded before it is lowered; when the earlier state cannot be restored
/// or the new one cannot be written, the reply is "ERROR perf_state_failed"
/// and no process stays lowered by this request.
std::string applyPerformance(const std::vector<int32_t>& pids);

/// Removes every temporary a write of the state file left behind (a daemon
/// killed mid-write), whatever its writer's pid and including the names of
/// earlier versions: the daemon is the file's one writer, and calls this at
/// its start. Returns how many were removed.
int removeStateFileLeftovers(const std::string& statePath);
int removeStateFileLeftovers();

/// The same three operations on the state file at `statePath`, through
/// `priority`. A state file is only trusted when it is a regular file owned
/// by this process's effective user that no one else may write; any other
/// file reads as no entries (and one that cannot be read at all as none, to
/// readPerformanceEntries).
std::vector<PerfEntry> readPerformanceEntries(const std::string& statePath);
Result<int, SystemError> restorePerformanceEntries(const std::string& statePath,
                                                   ProcessPriority& priority);
std::string applyPerformance(const std::vector<int32_t>& pids, const std::string& statePath,
                             ProcessPriority& priority);

/// The entries a state file text holds: lines cut at LF, fields at blanks,
/// the first three fields strict signed 32-bit decimals; other lines are
/// skipped. Text that is not valid UTF-8 holds none.
std::vector<PerfEntry> parsePerformanceEntries(std::string_view text);

/// The state file text: "<pid> <originalNice> <loweredNice>\n" per entry.
std::string formatPerformanceEntries(const std::vector<PerfEntry>& entries);

}  // namespace fanhelper
