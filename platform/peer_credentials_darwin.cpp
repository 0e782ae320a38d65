/*
 * Reads the peer's effective uid through getpeereid and drops the group id.
 */
#include <unistd.h>

#include "platform/peer_credentials.h"

namespace fanhelper {

std::optional<uid_t> peerEffectiveUid(int fd) {
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(fd, &uid, &gid) != 0) {
        return std::nullopt;
    }
    return uid;
}

}  // namespace fanhelper
