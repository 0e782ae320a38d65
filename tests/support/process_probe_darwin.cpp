#include <libproc.h>
#include <mach/mach_time.h>
#include <sys/proc_info.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "tests/support/process_probe.h"

namespace fanhelper::testing {
namespace {

std::optional<std::vector<proc_fdinfo>> listDescriptors(pid_t pid) {
    // Without a buffer the call answers with the size the list needs now;
    // room for a few more covers descriptors opened in between.
    const int needed = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (needed <= 0) {
        return std::nullopt;
    }
    std::vector<proc_fdinfo> list(static_cast<size_t>(needed) / sizeof(proc_fdinfo) + 16);
    const int filled = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, list.data(),
                                    static_cast<int>(list.size() * sizeof(proc_fdinfo)));
    if (filled <= 0) {
        return std::nullopt;
    }
    list.resize(static_cast<size_t>(filled) / sizeof(proc_fdinfo));
    return list;
}

std::optional<proc_taskinfo> taskInfo(pid_t pid) {
    proc_taskinfo info{};
    if (proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof(info)) != sizeof(info)) {
        return std::nullopt;
    }
    return info;
}

// The flavor of proc_pidfdinfo that describes a descriptor of this type.
int fdInfoFlavor(uint32_t type) {
    switch (type) {
        case PROX_FDTYPE_VNODE:
            return PROC_PIDFDVNODEINFO;
        case PROX_FDTYPE_SOCKET:
            return PROC_PIDFDSOCKETINFO;
        case PROX_FDTYPE_PIPE:
            return PROC_PIDFDPIPEINFO;
        case PROX_FDTYPE_KQUEUE:
            return PROC_PIDFDKQUEUEINFO;
        default:
            return 0;
    }
}

}  // namespace

int openDescriptorCount(pid_t pid) {
    const auto list = listDescriptors(pid);
    return list ? static_cast<int>(list->size()) : -1;
}

std::vector<int> socketDescriptors(pid_t pid) {
    std::vector<int> result;
    for (const proc_fdinfo& entry : listDescriptors(pid).value_or(std::vector<proc_fdinfo>{})) {
        if (entry.proc_fdtype == PROX_FDTYPE_SOCKET) {
            result.push_back(entry.proc_fd);
        }
    }
    return result;
}

bool closeOnExec(pid_t pid, int fd) {
    int flavor = 0;
    for (const proc_fdinfo& entry : listDescriptors(pid).value_or(std::vector<proc_fdinfo>{})) {
        if (entry.proc_fd == fd) {
            flavor = fdInfoFlavor(entry.proc_fdtype);
        }
    }
    if (flavor == 0) {
        return false;
    }
    // Every flavor's reply begins with the descriptor's proc_fileinfo, whose
    // status holds the close-on-exec bit; the buffer is larger than any reply.
    alignas(8) std::array<unsigned char, 8192> reply{};
    const int filled =
        proc_pidfdinfo(pid, fd, flavor, reply.data(), static_cast<int>(reply.size()));
    if (filled < static_cast<int>(sizeof(proc_fileinfo))) {
        return false;
    }
    proc_fileinfo file{};
    std::memcpy(&file, reply.data(), sizeof(file));
    return (file.fi_status & PROC_FP_CLEXEC) != 0;
}

long residentKb(pid_t pid) {
    const auto info = taskInfo(pid);
    return info ? static_cast<long>(info->pti_resident_size / 1024) : -1;
}

long peakResidentKb(pid_t pid) {
    rusage_info_v4 usage{};
    if (proc_pid_rusage(pid, RUSAGE_INFO_V4, reinterpret_cast<rusage_info_t*>(&usage)) != 0) {
        return -1;
    }
    return static_cast<long>(usage.ri_lifetime_max_phys_footprint / 1024);
}

// The task's times are in Mach absolute time units, which the timebase turns
// into nanoseconds (one to one on Intel, not on Apple silicon).
long long cpuNanoseconds(pid_t pid) {
    const auto info = taskInfo(pid);
    mach_timebase_info_data_t timebase{};
    if (!info || mach_timebase_info(&timebase) != 0 || timebase.denom == 0) {
        return -1;
    }
    const unsigned long long units = info->pti_total_user + info->pti_total_system;
    return static_cast<long long>(static_cast<long double>(units) * timebase.numer /
                                  timebase.denom);
}

long cpuTicks(pid_t pid) {
    const long long nanoseconds = cpuNanoseconds(pid);
    if (nanoseconds < 0) {
        return -1;
    }
    return static_cast<long>(static_cast<long double>(nanoseconds) * sysconf(_SC_CLK_TCK) / 1e9L);
}

std::string ownDescriptorDirectory() {
    return "/dev/fd";
}

std::optional<std::vector<std::string>> signalMaskReport() {
    return std::nullopt;
}

}  // namespace fanhelper::testing
