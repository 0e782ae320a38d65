/*
 * Closes descriptors and writes whole buffers; a failure is left in errno for the caller.
 */
#include "platform/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace fanhelper {

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) {
        (void)::close(fd_);
    }
    fd_ = fd;
}

bool FileDescriptor::closeChecked() {
    // release() empties the object before the close, so the destructor cannot close the same
    // number again, even when close fails.
    return ::close(release()) == 0;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that reports nothing done would be retried for ever.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace fanhelper
