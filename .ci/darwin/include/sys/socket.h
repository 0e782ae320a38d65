#pragma once
// glibc's socket interface plus what only Darwin has.
#include_next <sys/socket.h>

#define SO_NOSIGPIPE 0x1022
