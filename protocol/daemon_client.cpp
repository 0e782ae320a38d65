#include "protocol/daemon_client.h"

#include <sys/socket.h>

#include "platform/file_descriptor.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/protocol_messages.h"
#include "protocol/stream_socket.h"

namespace fanhelper::FanDaemonClient {

namespace {

constexpr size_t kReplyLimit = 32768;

}  // namespace

FanDaemonClientResult send(const std::string& request, int timeoutSeconds) {
    return sendTo(std::string(FanDaemon::socketPath), request, timeoutSeconds);
}

FanDaemonClientResult sendTo(const std::string& socketPath, const std::string& request,
                             int timeoutSeconds) {
    const FileDescriptor socket(openStreamSocket());
    if (!socket.valid()) {
        return {};
    }
    const int fd = socket.get();
    // Bounds each single send and receive call, not the whole exchange.
    setSocketTimeouts(fd, timeoutSeconds);

    const std::optional<SocketAddress> address = FanDaemon::makeAddress(socketPath);
    if (!address ||
        connect(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        return {};
    }
    Bytes line(request.begin(), request.end());
    line.push_back('\n');
    if (!FanDaemon::sendAll(fd, line)) {
        return {};
    }
    // The half-close tells the server the request is complete at once.
    (void)shutdown(fd, SHUT_WR);

    // Unlike the server, read to the end of the stream: the daemon closes
    // right after its reply.
    const Bytes reply = FanDaemon::readAll(fd, kReplyLimit, /*stopAtNewline=*/false);
    const std::string_view raw(reinterpret_cast<const char*>(reply.data()), reply.size());
    return classifyReply(raw);
}

FanDaemonClientResult classifyReply(std::string_view raw) {
    using Kind = FanDaemonClientResult::Kind;
    std::string reply = trimWhitespace(decodeUtf8Lossy(raw));
    if (reply.compare(0, protocol_messages::kErrorWord.size(), protocol_messages::kErrorWord) ==
        0) {
        return {Kind::rejected, std::move(reply)};
    }
    if (!reply.empty()) {
        return {Kind::success, std::move(reply)};
    }
    return {};
}

}  // namespace fanhelper::FanDaemonClient
