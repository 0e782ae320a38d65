#include <cstddef>
#include <cstring>

#include "platform/socket_address.h"

namespace fanhelper {

// The path rule is Darwin's (104 bytes with the NUL) on every platform, so a
// path that works here also works on a Mac. Linux's own sun_path is larger.
std::optional<SocketAddress> makeSocketAddress(const std::string& path) {
    if (path.size() + 1 > SocketAddress::pathCapacity) {
        return std::nullopt;
    }
    SocketAddress result;
    std::memset(&result.address, 0, sizeof(result.address));
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.data(), path.size());
    if (path.empty()) {
        // Linux reads a sun_path that starts with NUL as a name in the abstract
        // namespace, which has no file and no permissions. On Darwin an empty
        // path names nothing and bind fails; a length shorter than the family
        // field makes Linux refuse it the same way (EINVAL) instead.
        result.length = 1;
    } else {
        result.length = static_cast<socklen_t>(sizeof(sockaddr_un));
    }
    return result;
}

}  // namespace fanhelper
