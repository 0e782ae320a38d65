#pragma once
// libproc's process and descriptor queries, from Apple's documented
// prototypes, for the compile check only; the real build uses the SDK.
#include <stdint.h>

#include <sys/proc_info.h>
#include <sys/resource.h>

#ifdef __cplusplus
extern "C" {
#endif
int proc_pidinfo(int pid, int flavor, uint64_t arg, void* buffer, int buffersize)
    __attribute__((availability(macos, introduced = 10.5)));
int proc_pidfdinfo(int pid, int fd, int flavor, void* buffer, int buffersize)
    __attribute__((availability(macos, introduced = 10.5)));
// The path of a process's executable; the buffer should hold
// PROC_PIDPATHINFO_MAXSIZE bytes.
#define PROC_PIDPATHINFO_MAXSIZE 4096
int proc_pidpath(int pid, void* buffer, uint32_t buffersize)
    __attribute__((availability(macos, introduced = 10.5)));
int proc_pid_rusage(int pid, int flavor, rusage_info_t* buffer)
    __attribute__((availability(macos, introduced = 10.9)));
#ifdef __cplusplus
}
#endif
