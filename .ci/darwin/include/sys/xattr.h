#pragma once
// Darwin's extended attributes take an options argument that Linux's do not;
// declared from the documented prototypes, replacing glibc's header.
#include <stddef.h>
#include <sys/types.h>

#define XATTR_NOFOLLOW 0x0001

#ifdef __cplusplus
extern "C" {
#endif
ssize_t getxattr(const char* path, const char* name, void* value, size_t size, uint32_t position,
                 int options);
int setxattr(const char* path, const char* name, const void* value, size_t size, uint32_t position,
             int options);
int removexattr(const char* path, const char* name, int options);
#ifdef __cplusplus
}
#endif
