#include "perf/performance_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "perf/perf_messages.h"
#include "perf/process_priority.h"
#include "platform/atomic_file.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

constexpr int32_t kNiceStep = 12;
constexpr int32_t kNiceCeiling = 20;
constexpr size_t kMaxProcesses = 16;
// 0 is the scheduler or kernel, 1 is launchd / init.
constexpr int32_t kFirstTouchablePid = 2;
constexpr mode_t kStateFileMode = 0600;

std::string joinPids(const std::vector<PerfEntry>& entries) {
    std::string joined;
    for (const PerfEntry& entry : entries) {
        if (!joined.empty()) {
            joined += ",";
        }
        joined += std::to_string(entry.pid);
    }
    return joined;
}

// The pids a request may touch: distinct, ascending, at least 2, not this
// process, the 16 smallest.
std::vector<int32_t> candidates(std::vector<int32_t> pids, int32_t ownPid) {
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::erase_if(pids,
                  [ownPid](int32_t pid) { return pid < kFirstTouchablePid || pid == ownPid; });
    if (pids.size() > kMaxProcesses) {
        pids.resize(kMaxProcesses);
    }
    return pids;
}

// What lowering `pid` would record: its nice value now and the one it would
// be given, within the platform's range. Nothing for a process that cannot be
// read or is at the top already.
std::optional<PerfEntry> plan(int32_t pid, ProcessPriority& priority) {
    std::optional<int32_t> current = priority.niceValue(pid);
    if (!current) {
        return std::nullopt;
    }
    const int32_t target = std::min({*current + kNiceStep, kNiceCeiling, priority.highestNice()});
    if (target <= *current) {
        return std::nullopt;
    }
    return PerfEntry{pid, *current, target};
}

// Lowers the process as `planned` says. The restore only touches a process
// still at exactly loweredNice, so the value in effect is what is recorded.
std::optional<PerfEntry> lower(const PerfEntry& planned, ProcessPriority& priority) {
    if (!priority.setNiceValue(planned.pid, planned.loweredNice)) {
        return std::nullopt;
    }
    const int32_t inEffect = priority.niceValue(planned.pid).value_or(planned.loweredNice);
    if (inEffect <= planned.originalNice) {
        return std::nullopt;  // the platform stored no lowering after all
    }
    return PerfEntry{planned.pid, planned.originalNice, inEffect};
}

// Gives back what this request lowered, where it still holds.
void undo(const std::vector<PerfEntry>& lowered, ProcessPriority& priority) {
    for (const PerfEntry& entry : lowered) {
        if (priority.niceValue(entry.pid) == entry.loweredNice) {
            (void)priority.setNiceValue(entry.pid, entry.originalNice);
        }
    }
}

bool writeState(const std::string& statePath, const std::vector<PerfEntry>& entries) {
    // Mode and owner are set on the temporary file before the rename, so the
    // state never exists with other permissions. After a failed write the
    // path is left alone: whatever lies there (perhaps a planted symbolic
    // link) must not be chmod-ed or chown-ed by root.
    Result<void, SystemError> written =
        writeFileAtomically(statePath, formatPerformanceEntries(entries), kStateFileMode, 0, 0);
    if (!written.ok()) {
        return false;
    }
    [[maybe_unused]] int modeResult = chmod(statePath.c_str(), kStateFileMode);
    [[maybe_unused]] int ownerResult = chown(statePath.c_str(), 0, 0);
    return true;
}

// A state file that is there but cannot be read is left where it is: it may
// name processes that are still lowered.
Result<std::vector<PerfEntry>, SystemError> loadState(const std::string& statePath) {
    // The daemon acts on these entries as root; a file someone else could
    // have written (or linked there) is not the daemon's state.
    auto text = readTrustedFileIfAny(statePath, geteuid());
    if (!text) {
        return text.error();
    }
    return text.value() ? parsePerformanceEntries(*text.value()) : std::vector<PerfEntry>{};
}

std::string perfOnReply(const std::vector<PerfEntry>& lowered) {
    return std::string(perf_messages::kPerfOnLowered) + std::to_string(lowered.size()) +
           std::string(perf_messages::kPerfOnPids) + joinPids(lowered);
}

}  // namespace

const std::string& perfStatePath() {
    static const std::string path = [] {
        const char* value = std::getenv("TARNWICK_PERF_STATE");
        return std::string(value != nullptr ? value : "/var/run/com.tarnwick.fanhelper.perf");
    }();
    return path;
}

std::vector<PerfEntry> parsePerformanceEntries(std::string_view text) {
    std::vector<PerfEntry> entries;
    if (!isValidUtf8(text)) {
        return entries;
    }
    for (std::string_view line : splitDroppingEmpty(text, '\n')) {
        std::vector<std::string_view> fields = splitDroppingEmpty(line, ' ');
        if (fields.size() < 3) {
            continue;
        }
        std::optional<int32_t> pid = parseInt32(fields[0]);
        std::optional<int32_t> originalNice = parseInt32(fields[1]);
        std::optional<int32_t> loweredNice = parseInt32(fields[2]);
        if (pid && originalNice && loweredNice) {
            entries.push_back(PerfEntry{*pid, *originalNice, *loweredNice});
        }
    }
    return entries;
}

std::string formatPerformanceEntries(const std::vector<PerfEntry>& entries) {
    std::string text;
    for (const PerfEntry& entry : entries) {
        text += std::to_string(entry.pid) + " " + std::to_string(entry.originalNice) + " " +
                std::to_string(entry.loweredNice) + "\n";
    }
    return text;
}

std::vector<PerfEntry> readPerformanceEntries(const std::string& statePath) {
    auto entries = loadState(statePath);
    return entries ? std::move(entries).value() : std::vector<PerfEntry>{};
}

Result<int, SystemError> restorePerformanceEntries(const std::string& statePath,
                                                   ProcessPriority& priority) {
    auto entries = loadState(statePath);
    if (!entries) {
        return entries.error();
    }
    int restored = 0;
    for (const PerfEntry& entry : entries.value()) {
        // A process whose nice value somebody changed since keeps that value.
        if (entry.pid >= kFirstTouchablePid && priority.exists(entry.pid) &&
            priority.niceValue(entry.pid) == entry.loweredNice &&
            priority.setNiceValue(entry.pid, entry.originalNice)) {
            ++restored;
        }
    }
    if (unlink(statePath.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
        return lastSystemError("unlink", statePath);
    }
    return restored;
}

std::string applyPerformance(const std::vector<int32_t>& pids, const std::string& statePath,
                             ProcessPriority& priority) {
    // Starting from the unlowered priorities keeps repeated requests from
    // stacking their steps. An earlier state that cannot be read or removed
    // would be lost under a new one: nothing is changed then.
    if (!restorePerformanceEntries(statePath, priority)) {
        return std::string(perf_messages::kPerfStateFailed);
    }
    std::vector<PerfEntry> planned;
    for (int32_t pid : candidates(pids, priority.ownPid())) {
        if (std::optional<PerfEntry> entry = plan(pid, priority)) {
            planned.push_back(*entry);
        }
    }
    if (planned.empty()) {
        return perfOnReply(planned);
    }
    // Recorded before anything is lowered, so that whenever this daemon
    // stops, the record names every process it may have lowered. A planned
    // entry that is never carried out is harmless: its process is not at the
    // recorded value, and the restore leaves it alone.
    if (!writeState(statePath, planned)) {
        return std::string(perf_messages::kPerfStateFailed);
    }
    std::vector<PerfEntry> lowered;
    for (const PerfEntry& entry : planned) {
        if (std::optional<PerfEntry> done = lower(entry, priority)) {
            lowered.push_back(*done);
        }
    }
    if (lowered == planned) {
        return perfOnReply(lowered);
    }
    // Some were not lowered, or the platform stored another value than the
    // one planned: the record is made to say what holds.
    if (lowered.empty()) {
        (void)unlink(statePath.c_str());
        return perfOnReply(lowered);
    }
    if (!writeState(statePath, lowered)) {
        undo(lowered, priority);
        (void)unlink(statePath.c_str());
        return std::string(perf_messages::kPerfStateFailed);
    }
    return perfOnReply(lowered);
}

int removeStateFileLeftovers(const std::string& statePath) {
    return removeLeftoverTemporaries(statePath, LeftoverTemporaries{/*ofLiveWriters=*/true,
                                                                    /*earlierNames=*/true});
}

int removeStateFileLeftovers() {
    return removeStateFileLeftovers(perfStatePath());
}

std::vector<PerfEntry> readPerformanceEntries() {
    return readPerformanceEntries(perfStatePath());
}

Result<int, SystemError> restorePerformanceEntries() {
    return restorePerformanceEntries(perfStatePath(), systemProcessPriority());
}

std::string applyPerformance(const std::vector<int32_t>& pids) {
    return applyPerformance(pids, perfStatePath(), systemProcessPriority());
}

}  // namespace fanhelper
