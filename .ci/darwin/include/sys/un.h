#pragma once
// Darwin's UNIX-domain address: a length byte, a one-byte family and a
// 104-byte path (106 bytes in all), replacing glibc's layout.
#include <sys/socket.h>

struct sockaddr_un {
    unsigned char sun_len;
    unsigned char sun_family;
    char sun_path[104];
};

// The socket option level of UNIX-domain sockets and its peer's audit token
// (an audit_token_t), from Apple's documented declarations.
#define SOL_LOCAL 0
#define LOCAL_PEERTOKEN 0x006
