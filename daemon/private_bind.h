#pragma once

#include "platform/socket_address.h"

namespace fanhelper {

/// bind(2) of `fd` to `address` with the socket file created mode 0600,
/// whatever the process's umask; the umask is restored afterwards. The
/// result and errno are those of bind.
int bindPrivately(int fd, const SocketAddress& address);

}  // namespace fanhelper
