/*
 * Holds the socket helpers for timeouts and for a receive that does not block.
 */
#include "protocol/stream_socket.h"

#include <sys/socket.h>
#include <sys/time.h>

namespace fanhelper {

void setSocketTimeouts(int fd, long seconds) {
    timeval timeout{};
    timeout.tv_sec = seconds;
    timeout.tv_usec = 0;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

// The flag covers this call alone: the descriptor's own blocking mode stays as it was.
ssize_t receiveWithoutWaiting(int fd, void* buffer, size_t length) {
    return recv(fd, buffer, length, MSG_DONTWAIT);
}

}  // namespace fanhelper
