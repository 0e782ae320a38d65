#include <sys/socket.h>

#include "platform/peer_credentials.h"

namespace fanhelper {

// SO_PEERCRED reports the credentials the peer had when it connected; its uid
// is the effective one, as getpeereid gives on Darwin.
std::optional<uid_t> peerEffectiveUid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof(credentials)) {
        return std::nullopt;
    }
    return credentials.uid;
}

}  // namespace fanhelper
