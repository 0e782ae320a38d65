#include "platform/standard_streams.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fanhelper {

StandardStreams openClosedStandardStreams() {
    StandardStreams found;
    // One call tells all three apart: a closed descriptor is POLLNVAL.
    pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
    if (poll(standard, 3, 0) < 0) {
        for (pollfd& entry : standard) {
            entry.revents = fcntl(entry.fd, F_GETFD) == -1 && errno == EBADF ? POLLNVAL : 0;
        }
    }
    for (const pollfd& entry : standard) {
        const int fd = entry.fd;
        if ((entry.revents & POLLNVAL) == 0) {
            continue;
        }
        if (fd == STDOUT_FILENO) {
            found.outputWasClosed = true;
        }
        // The lowest free number: every lower standard descriptor is open by
        // now, so this is `fd` itself. Inherited by children, as a standard
        // descriptor is.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened != fd) {
            if (opened >= 0) {
                (void)close(opened);
            }
            found.usable = false;
        }
    }
    return found;
}

bool flushStandardOutput() {
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
}

}  // namespace fanhelper
