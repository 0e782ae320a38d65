#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// What the kernel tells about a running process of this machine: its
// descriptors, memory and CPU time. Linux answers from /proc, Darwin from
// libproc. No GoogleTest here, so the benchmarks can use it too.
namespace fanhelper::testing {

/// The number of open descriptors of `pid`, or -1.
int openDescriptorCount(pid_t pid);

/// The descriptors of `pid` that are sockets, ascending (empty when `pid`
/// cannot be read).
std::vector<int> socketDescriptors(pid_t pid);

/// Whether descriptor `fd` of `pid` is close-on-exec; false when it cannot be
/// read.
bool closeOnExec(pid_t pid, int fd);

/// Resident memory of `pid` now, and the most it has held, in kB; -1 when it
/// cannot be read. Darwin keeps no resident peak and gives the peak of its
/// physical footprint instead.
long residentKb(pid_t pid);
long peakResidentKb(pid_t pid);

/// User plus system CPU time of `pid` in clock ticks (sysconf(_SC_CLK_TCK)
/// a second), or -1.
long cpuTicks(pid_t pid);

/// The CPU time of `pid`'s threads in nanoseconds, for amounts a clock tick
/// is too coarse for; -1 when it cannot be read. Linux counts the threads
/// running now, Darwin every thread the process has had.
long long cpuNanoseconds(pid_t pid);

/// The directory a process lists to see its own descriptors.
std::string ownDescriptorDirectory();

/// A program and its arguments that print the signal masks the program
/// started with, as a "SigBlk: <hex>" and a "SigIgn: <hex>" line. Nothing
/// where no program can: Darwin keeps the blocked mask per thread and
/// reports no process's masks.
std::optional<std::vector<std::string>> signalMaskReport();

}  // namespace fanhelper::testing
