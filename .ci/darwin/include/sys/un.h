#pragma once
// Darwin's UNIX-domain address: a length byte, a one-byte family and a
// 104-byte path (106 bytes in all), replacing glibc's layout.
#include <sys/socket.h>

struct sockaddr_un {
    unsigned char sun_len;
    unsigned char sun_family;
    char sun_path[104];
};
