/*
 * Probes the descriptor with F_GETFD, which changes nothing and fails when it is not open.
 */
#include <fcntl.h>

#include "platform/child_descriptors.h"

namespace fanhelper {

StandardInputSource standardInputSource(int fd) {
    return fcntl(fd, F_GETFD) == -1 ? StandardInputSource::devNull : StandardInputSource::inherited;
}

}  // namespace fanhelper
