#pragma once
// Mach port types and the task's own port, from Apple's documented
// declarations, for the compile check only.
typedef int kern_return_t;
typedef unsigned int natural_t;
typedef natural_t mach_port_t;
typedef mach_port_t task_t;
typedef mach_port_t task_port_t;

// The kernel's record of a process's identity (pid, pid version, uids)
// that a UNIX-domain socket gives of its peer (LOCAL_PEERTOKEN).
typedef struct {
    unsigned int val[8];
} audit_token_t;

#ifdef __cplusplus
extern "C" {
#endif
extern mach_port_t mach_task_self_;
#ifdef __cplusplus
}
#endif
#define mach_task_self() mach_task_self_
