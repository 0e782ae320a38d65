/*
 * Collects one request from a socket by alternating a bounded poll with a non-blocking receive,
 * until a line feed, the limit, the deadline, a wake or the stream's end.
 */
#include "daemon/request_read.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "platform/clock.h"

namespace fanhelper {
namespace {
constexpr size_t kChunkSize = 1024;
}

Bytes readRequest(int fd, size_t limit, double deadline, int wakeFd) {
    Bytes result;
    uint8_t chunk[kChunkSize];
    while (result.size() < limit) {
        // A receive timeout counts afresh at every byte; the wait is measured
        // against the one deadline instead.
        const double remaining = deadline - now();
        if (remaining <= 0) {
            break;
        }
        // poll skips a negative descriptor, so a wakeFd of -1 never ends the read.
        pollfd ready[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // Rounded up: 0.4 ms left waits 1 ms, where 0 would end the read early.
        const int polled = poll(ready, 2, static_cast<int>(std::ceil(remaining * 1000)));
        if (polled == 0 || (ready[1].revents & POLLIN) != 0) {
            break;
        }
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Never blocks, even if poll's readiness proves false; EAGAIN then goes back to the
        // deadline check.
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            result.insert(result.end(), chunk, chunk + n);
            if (std::find(chunk, chunk + n, uint8_t{'\n'}) != chunk + n) {
                break;
            }
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            break;
        }
    }
    // The last chunk may overshoot: with a limit of 1500, two full chunks give 2048 bytes, cut to
    // 1500.
    if (result.size() > limit) {
        result.resize(limit);
    }
    return result;
}

}  // namespace fanhelper
