#pragma once

// One request to a daemon, as a companion app makes it, for the benchmarks
// that time the daemon.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace fanhelper::bench {

/// Connects to the socket at `path`, sends `request`, half-closes and reads
/// the reply to the end of the stream; "" when nothing listens there.
inline std::string roundTrip(const std::string& path, const std::string& request) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        shutdown(fd, SHUT_WR);
        char chunk[4096];
        for (ssize_t n; (n = recv(fd, chunk, sizeof(chunk), 0)) > 0;) {
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

}  // namespace fanhelper::bench
