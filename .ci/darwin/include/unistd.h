#pragma once
// glibc's unistd plus Darwin's peer-credential call, from its documented
// prototype.
#include_next <unistd.h>

#ifdef __cplusplus
extern "C" {
#endif
int getpeereid(int socket, uid_t* euid, gid_t* egid);
#ifdef __cplusplus
}
#endif
