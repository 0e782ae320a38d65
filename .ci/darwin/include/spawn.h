#pragma once
// glibc's posix_spawn plus Darwin's extensions, from their documented
// prototypes.
#include_next <spawn.h>

#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000

#ifdef __cplusplus
extern "C" {
#endif
int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int filedes);
#ifdef __cplusplus
}
#endif
