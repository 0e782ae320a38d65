#include <sys/socket.h>
#include <sys/time.h>

#include "daemon/stream_socket.h"

namespace fanhelper {

// Descriptors are close-on-exec from the start so that children the daemon
// runs (pmset) never inherit a socket, not even between socket() and fcntl().
int openStreamSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int acceptConnection(int listenFd) {
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

void setSocketTimeouts(int fd, long seconds) {
    timeval timeout{};
    timeout.tv_sec = seconds;
    timeout.tv_usec = 0;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// The client runs inside the command line, which keeps SIGPIPE's default: a
// daemon that closes before reading (a refused peer) must give a failed send,
// not a killed installer.
ssize_t sendWithoutSignal(int fd, const void* data, size_t length) {
    return send(fd, data, length, MSG_NOSIGNAL);
}

}  // namespace fanhelper
