#include <fcntl.h>
#include <sys/socket.h>

#include "protocol/stream_socket.h"

namespace fanhelper {

namespace {

// Darwin has neither SOCK_CLOEXEC nor accept4. A child started by another
// thread between creation and fcntl inherits nothing even so: every spawn
// of the program uses POSIX_SPAWN_CLOEXEC_DEFAULT.
int markCloseOnExec(int fd) {
    if (fd >= 0) {
        (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
        // Without MSG_NOSIGNAL, SO_NOSIGPIPE keeps a send to a closed peer from
        // raising SIGPIPE in processes that did not ignore it (the command line).
        int on = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
    }
    return fd;
}

}  // namespace

int openStreamSocket() {
    return markCloseOnExec(socket(AF_UNIX, SOCK_STREAM, 0));
}

int acceptConnection(int listenFd) {
    return markCloseOnExec(accept(listenFd, nullptr, nullptr));
}

ssize_t sendWithoutSignal(int fd, const void* data, size_t length) {
    return send(fd, data, length, 0);
}

ssize_t sendWithoutWaiting(int fd, const void* data, size_t length) {
    return send(fd, data, length, MSG_DONTWAIT);
}

}  // namespace fanhelper
