/*
 * A byte from notify() keeps the pipe readable until drain() empties it.
 */
#include "platform/wake_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace fanhelper {
namespace {

void setCloseOnExecNonBlocking(int fd) {
    (void)fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

WakePipe::WakePipe() {
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0) {
        return;
    }
    readEnd_.reset(ends[0]);
    writeEnd_.reset(ends[1]);
    setCloseOnExecNonBlocking(ends[0]);
    setCloseOnExecNonBlocking(ends[1]);
}

void WakePipe::notify() const {
    // A signal handler may interrupt code about to check errno, which write() could overwrite.
    const int savedErrno = errno;
    (void)write(writeEnd_.get(), "!", 1);
    errno = savedErrno;
}

void WakePipe::drain() const {
    char drained[64];
    // Non-blocking mode ends this loop: an empty pipe gives -1 instead of waiting.
    while (read(readEnd_.get(), drained, sizeof drained) > 0) {
    }
}

}  // namespace fanhelper
