#pragma once

#include <sys/types.h>

#include <string>

#include "platform/socket_address.h"

namespace fanhelper {

/// bind(2) of `fd` to `address` with the socket file created mode 0600,
/// whatever the process's umask; the umask is restored afterwards. The
/// result and errno are those of bind.
int bindPrivately(int fd, const SocketAddress& address);

/// Binds `fd` to a socket file that appears at `path` already mode 0600,
/// owned by `owner` and group 0, replacing whatever has that name. The socket
/// is bound and given away inside a fresh directory beside `path` that only
/// this process's user can enter, and then renamed into place, so no name
/// that another user can change is ever followed for the owner or the mode.
/// Failing chmod or chown are ignored; any other failure gives -1 with errno
/// (the directory is then gone again). `path` must fit a SocketAddress.
/// The directory is named ".<name>.bind.<pid>.<random>"; those a binder that
/// is gone left behind (it was killed, or a check of its directory failed)
/// are removed first, with the socket in them.
int bindSocketFile(int fd, const std::string& path, uid_t owner);

}  // namespace fanhelper
