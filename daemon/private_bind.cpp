#include "daemon/private_bind.h"

#include <sys/stat.h>

#include <cerrno>

namespace fanhelper {

// Binds under umask 0177 so the socket file is 0600 from its first moment:
// there is no window before chmod in which another user could connect. The
// program has one thread, so no other file is created under this umask.
int bindPrivately(int fd, const SocketAddress& address) {
    const mode_t previous = umask(0177);
    const int result =
        bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    const int error = errno;
    umask(previous);
    errno = error;
    return result;
}

}  // namespace fanhelper
