/*
 * Trades text lines over a stream socket: outgoing lines get a line feed, and incoming bytes
 * collect in received_ until a line feed lets one line be cut off. Bytes behind that line feed
 * stay buffered, so one receive can serve several nextLine calls. Until open has connected,
 * sendLine returns false and nextLine ends as failed.
 */
#include "protocol/daemon_line_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/bytes.h"
#include "protocol/fan_daemon.h"
#include "protocol/stream_socket.h"

namespace fanhelper {

DaemonLineConnection::Opening DaemonLineConnection::open(const std::string& socketPath) {
    socket_.reset(openStreamSocket());
    // Bytes left from an earlier connection must not be handed out as lines of this one.
    received_.clear();
    const std::optional<SocketAddress> address = FanDaemon::makeAddress(socketPath);
    if (!socket_.valid() || !address ||
        connect(socket_.get(), reinterpret_cast<const sockaddr*>(&address->address),
                address->length) != 0) {
        const int error = errno;
        socket_.reset();
        return error == EACCES || error == EPERM ? Opening::notPermitted : Opening::noDaemon;
    }
    return Opening::connected;
}

bool DaemonLineConnection::sendLine(std::string_view line) {
    Bytes bytes(line.begin(), line.end());
    bytes.push_back('\n');
    return socket_.valid() && FanDaemon::sendAll(socket_.get(), bytes);
}

// Only the sending side is shut down, so nextLine can still collect the replies.
void DaemonLineConnection::finishSending() {
    if (socket_.valid()) {
        (void)shutdown(socket_.get(), SHUT_WR);
    }
}

DaemonLineConnection::Next DaemonLineConnection::nextLine(int timeoutMilliseconds,
                                                          int stopDescriptor) {
    // What is known to hold no line feed is not searched again: a long line
    // comes in many pieces.
    std::size_t searched = 0;
    while (true) {
        if (const std::size_t end = received_.find('\n', searched); end != std::string::npos) {
            std::string line = received_.substr(0, end);
            received_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            return {Ending::line, std::move(line)};
        }
        searched = received_.size();
        // Tested after the search, so these bytes hold no line feed: exactly lineLimit_ of them
        // may still wait for more, one byte beyond that ends as failed.
        if (!socket_.valid() || received_.size() > lineLimit_) {
            return {};
        }
        pollfd watched[2] = {{socket_.get(), POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
        const int ready = poll(watched, stopDescriptor >= 0 ? 2 : 1, timeoutMilliseconds);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return {Ending::timedOut, {}};
        }
        if (ready < 0) {
            return {};
        }
        // Looked at before the socket, so a stop request wins when both are readable; a line
        // already buffered is still returned first.
        if (stopDescriptor >= 0 && (watched[1].revents & POLLIN) != 0) {
            return {Ending::stopped, {}};
        }
        char chunk[16 * 1024];
        const ssize_t got = receiveWithoutWaiting(socket_.get(), chunk, sizeof chunk);
        // Readiness from poll does not guarantee data, so an empty receive goes back to waiting.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got <= 0) {
            // What came before the end without a line feed is still a line.
            if (got == 0 && !received_.empty()) {
                // With "abc" left over, searched is 3 and the added line feed is found at index 3.
                // That returns "abc" and empties received_, so the next call meets the end of the
                // stream again and reports closed.
                received_.push_back('\n');
                continue;
            }
            // A daemon that closes without reading what was sent resets the
            // connection: it is closed all the same.
            const bool closed = got == 0 || errno == ECONNRESET;
            return {closed ? Ending::closed : Ending::failed, {}};
        }
        received_.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace fanhelper
