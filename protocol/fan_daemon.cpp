#include "protocol/fan_daemon.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "protocol/stream_socket.h"

namespace fanhelper::FanDaemon {

namespace {
constexpr size_t kChunkSize = 1024;
}

std::optional<SocketAddress> makeAddress(const std::string& path) {
    return makeSocketAddress(path);
}

bool sendAll(int fd, const Bytes& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = sendWithoutSignal(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

Bytes readAll(int fd, size_t maxBytes, bool stopAtNewline) {
    Bytes result;
    uint8_t chunk[kChunkSize];
    while (result.size() < maxBytes) {
        // A full chunk is asked for every time; the limit is applied by the cut
        // below, so bytes beyond it in the last chunk are consumed and dropped.
        ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n > 0) {
            result.insert(result.end(), chunk, chunk + n);
            if (stopAtNewline && std::find(chunk, chunk + n, uint8_t{'\n'}) != chunk + n) {
                break;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            break;
        }
    }
    if (result.size() > maxBytes) {
        result.resize(maxBytes);
    }
    return result;
}

}  // namespace fanhelper::FanDaemon
