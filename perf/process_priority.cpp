/*
 * Answers each priority question with a single system call and keeps no state between calls, so
 * one shared instance serves every caller.
 */
#include "perf/process_priority.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace fanhelper {
namespace {

class SystemProcessPriority final : public ProcessPriority {
  public:
    std::optional<int32_t> niceValue(int32_t pid) override {
        // -1 is both a nice value and the error return; only errno tells.
        errno = 0;
        // A pid of 0 means the calling process here, not an error.
        int value = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
        if (value == -1 && errno != 0) {
            return std::nullopt;
        }
        return value;
    }

    // Lowering a nice value normally needs privilege, so a restore can fail where the earlier
    // raise succeeded.
    bool setNiceValue(int32_t pid, int32_t nice) override {
        return setpriority(PRIO_PROCESS, static_cast<id_t>(pid), nice) == 0;
    }

    bool exists(int32_t pid) override { return kill(static_cast<pid_t>(pid), 0) == 0; }

    int32_t ownPid() override { return static_cast<int32_t>(getpid()); }

    int32_t highestNice() override { return platformHighestNice(); }
};

}  // namespace

ProcessPriority& systemProcessPriority() {
    // Built on the first call; the reference stays valid until exit.
    static SystemProcessPriority system;
    return system;
}

}  // namespace fanhelper
