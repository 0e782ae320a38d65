#include <sys/socket.h>

#include "protocol/stream_socket.h"

namespace fanhelper {

// Descriptors are close-on-exec from the start so that children the daemon
// runs (pmset) never inherit a socket, not even between socket() and fcntl().
int openStreamSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listenFd) {
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// The client runs inside the command line, which keeps SIGPIPE's default: a
// daemon that closes before reading (a refused peer) must give a failed send,
// not a killed installer.
ssize_t sendWithoutSignal(int fd, const void* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL);
}

ssize_t sendWithoutWaiting(int fd, const void* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace fanhelper
