#pragma once

#include <sys/types.h>

#include <cstddef>

namespace fanhelper {

/// A new AF_UNIX stream socket, close-on-exec from its creation where the
/// platform allows it, or -1 with errno set.
int openStreamSocket();

/// The next connection on `listenFd`, close-on-exec, or -1 with errno set.
/// The peer's address is not asked for.
int acceptConnection(int listenFd);

/// Sets SO_RCVTIMEO and SO_SNDTIMEO to `seconds` and 0 microseconds; results
/// ignored.
void setSocketTimeouts(int fd, long seconds);

/// One send(2) that does not raise SIGPIPE when the peer has gone (on Darwin
/// this holds for sockets made by the two functions above).
ssize_t sendWithoutSignal(int fd, const void* data, size_t length);

/// sendWithoutSignal that never blocks: -1 with EAGAIN (or EWOULDBLOCK) when
/// the socket's buffer is full.
ssize_t sendWithoutWaiting(int fd, const void* data, size_t length);

/// One recv(2) that never blocks: -1 with EAGAIN (or EWOULDBLOCK) when
/// nothing has come.
ssize_t receiveWithoutWaiting(int fd, void* buffer, size_t length);

}  // namespace fanhelper
