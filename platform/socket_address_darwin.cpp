#include <cstring>

#include "platform/socket_address.h"

namespace fanhelper {

// Darwin's sockaddr_un is 106 bytes: sun_len, sun_family and a 104-byte
// sun_path. The kernel reads sun_len, so it must hold the structure's size.
std::optional<SocketAddress> makeSocketAddress(const std::string& path) {
    if (path.size() + 1 > SocketAddress::pathCapacity) {
        return std::nullopt;
    }
    SocketAddress result;
    std::memset(&result.address, 0, sizeof(result.address));
    result.address.sun_len = static_cast<uint8_t>(sizeof(sockaddr_un));
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path, path.data(), path.size());
    result.length = static_cast<socklen_t>(sizeof(sockaddr_un));
    return result;
}

}  // namespace fanhelper
