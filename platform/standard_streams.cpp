#include "platform/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace fanhelper {

StandardStreams openClosedStandardStreams() {
    StandardStreams found;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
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
