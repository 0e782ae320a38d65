#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace fanhelper {

/// A UNIX-domain socket address with a path of at most 103 bytes (104 with its
/// NUL), the rule of the Darwin sockaddr_un, on every platform.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;  // 106 on Darwin, sizeof(sockaddr_un) elsewhere

    static constexpr size_t pathCapacity = 104;
};

/// Nothing when the path's UTF-8 bytes plus a NUL exceed 104 bytes.
std::optional<SocketAddress> makeSocketAddress(const std::string& path);

}  // namespace fanhelper
