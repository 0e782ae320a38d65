#include "perf/performance_mode.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

std::optional<PerfEntry> lower(int32_t pid, ProcessPriority& priority) {
    std::optional<int32_t> current = priority.niceValue(pid);
    if (!current) {
        return std::nullopt;
    }
    int32_t target = std::min(*current + kNiceStep, kNiceCeiling);
    if (target <= *current || !priority.setNiceValue(pid, target)) {
        return std::nullopt;
    }
    // Linux caps nice at 19 and setpriority(20) succeeds while storing 19.
    // The restore only touches a process still at exactly loweredNice, so the
    // value in effect is recorded, not the one asked for.
    int32_t inEffect = priority.niceValue(pid).value_or(target);
    if (inEffect <= *current) {
        return std::nullopt;  // already at the platform's cap: nothing lowered
    }
    return PerfEntry{pid, *current, inEffect};
}

void writeState(const std::string& statePath, const std::vector<PerfEntry>& entries) {
    // Mode and owner are set on the temporary file before the rename, so the
    // state never exists with other permissions. After a failed write the
    // path is left alone: whatever lies there (perhaps a planted symbolic
    // link) must not be chmod-ed or chown-ed by root.
    Result<void, SystemError> written =
        writeFileAtomically(statePath, formatPerformanceEntries(entries), kStateFileMode, 0, 0);
    if (!written.ok()) {
        return;
    }
    [[maybe_unused]] int modeResult = chmod(statePath.c_str(), kStateFileMode);
    [[maybe_unused]] int ownerResult = chown(statePath.c_str(), 0, 0);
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
    // The daemon acts on these entries as root; a file someone else could
    // have written (or linked there) is not the daemon's state.
    std::optional<std::string> text = readTrustedFile(statePath, geteuid());
    return text ? parsePerformanceEntries(*text) : std::vector<PerfEntry>{};
}

int restorePerformanceEntries(const std::string& statePath, ProcessPriority& priority) {
    int restored = 0;
    for (const PerfEntry& entry : readPerformanceEntries(statePath)) {
        // A process whose nice value somebody changed since keeps that value.
        if (entry.pid >= kFirstTouchablePid && priority.exists(entry.pid) &&
            priority.niceValue(entry.pid) == entry.loweredNice &&
            priority.setNiceValue(entry.pid, entry.originalNice)) {
            ++restored;
        }
    }
    unlink(statePath.c_str());
    return restored;
}

std::string applyPerformance(const std::vector<int32_t>& pids, const std::string& statePath,
                             ProcessPriority& priority) {
    // Starting from the unlowered priorities keeps repeated requests from
    // stacking their steps.
    restorePerformanceEntries(statePath, priority);

    std::vector<PerfEntry> lowered;
    for (int32_t pid : candidates(pids, priority.ownPid())) {
        if (std::optional<PerfEntry> entry = lower(pid, priority)) {
            lowered.push_back(*entry);
        }
    }
    if (!lowered.empty()) {
        writeState(statePath, lowered);
    }
    return std::string(perf_messages::kPerfOnLowered) + std::to_string(lowered.size()) +
           std::string(perf_messages::kPerfOnPids) + joinPids(lowered);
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

int restorePerformanceEntries() {
    return restorePerformanceEntries(perfStatePath(), systemProcessPriority());
}

std::string applyPerformance(const std::vector<int32_t>& pids) {
    return applyPerformance(pids, perfStatePath(), systemProcessPriority());
}

}  // namespace fanhelper
