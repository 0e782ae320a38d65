#include "tests/support/listening_socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/socket_address.h"

namespace fanhelper::testing {

FileDescriptor listenAt(const std::string& path, int backlog) {
    // SOCK_CLOEXEC is Linux's; the flag is set afterwards so the helper builds
    // for Apple too.
    FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM, 0));
    const std::optional<SocketAddress> address = makeSocketAddress(path);
    if (!fd.valid() || !address || fcntl(fd.get(), F_SETFD, FD_CLOEXEC) != 0 ||
        bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) !=
            0 ||
        listen(fd.get(), backlog) != 0) {
        ADD_FAILURE() << "cannot listen at " << path;
        return FileDescriptor();
    }
    return fd;
}

}  // namespace fanhelper::testing
