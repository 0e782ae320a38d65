#pragma once
// glibc's pthread, with Darwin's pthread_setname_np, from its documented
// prototype, in place of glibc's: Darwin names only the calling thread.
#define pthread_setname_np fanhelper_glibc_pthread_setname_np
#include_next <pthread.h>
#undef pthread_setname_np

#ifdef __cplusplus
extern "C" {
#endif
int pthread_setname_np(const char* name);
#ifdef __cplusplus
}
#endif
