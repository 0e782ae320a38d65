#pragma once
// Darwin's sysctl by name, from its documented prototype, for the compile
// check only (glibc no longer has this header at all).
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
#ifdef __cplusplus
}
#endif
