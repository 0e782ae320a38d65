#pragma once
// glibc's POSIX threads plus Darwin's own calls, from their documented
// prototypes. A thread names only itself on a Mac (glibc's two-argument
// pthread_setname_np is a GNU extension, undeclared here).
#include_next <pthread.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
int pthread_setname_np(const char* name) __attribute__((availability(macos, introduced = 10.6)));
int pthread_getname_np(pthread_t thread, char* name, size_t size)
    __attribute__((availability(macos, introduced = 10.6)));
int pthread_threadid_np(pthread_t thread, uint64_t* id)
    __attribute__((availability(macos, introduced = 10.6)));
#ifdef __cplusplus
}
#endif
