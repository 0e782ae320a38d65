#pragma once
// The audit token's readers the peer's signature check calls, declared from
// Apple's documented prototypes for the compile check only.
#include <sys/types.h>

#include <mach/mach.h>

#ifdef __cplusplus
extern "C" {
#endif
pid_t audit_token_to_pid(audit_token_t atoken);
int audit_token_to_pidversion(audit_token_t atoken);
#ifdef __cplusplus
}
#endif
