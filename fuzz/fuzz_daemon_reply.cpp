// Feeds arbitrary bytes to the client side of a daemon exchange as the
// daemon's answer: they arrive over a real stream socket, in one write or in
// pieces, and go through the client's reading (32768 bytes at most, to the end
// of the stream) and its classification of the reply.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "platform/text.h"
#include "protocol/daemon_client.h"
#include "protocol/fan_daemon.h"

namespace {

constexpr size_t kReplyLimit = 32768;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool isBlankByte(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using fanhelper::FanDaemonClientResult;
    int fds[2];
    require(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
    // The first byte, when there is one, sets the size of the pieces the
    // "daemon" writes, so replies split inside a UTF-8 sequence are met too.
    size_t piece = size > 0 ? 1 + data[0] * 64u : 1;
    // The writer may go on past the reader's limit, as a daemon can, and
    // then meets a closed socket.
    std::thread daemon([&] {
        for (size_t at = 0; at < size; at += piece) {
            const fanhelper::Bytes part(data + at, data + std::min(size, at + piece));
            if (!fanhelper::FanDaemon::sendAll(fds[1], part)) {
                break;
            }
        }
        (void)close(fds[1]);
    });
    const fanhelper::Bytes received =
        fanhelper::FanDaemon::readAll(fds[0], kReplyLimit, /*stopAtNewline=*/false);
    (void)close(fds[0]);
    daemon.join();

    require(received.size() == std::min(size, kReplyLimit));
    require(std::equal(received.begin(), received.end(), data));

    const std::string_view raw(reinterpret_cast<const char*>(received.data()), received.size());
    const FanDaemonClientResult result = fanhelper::FanDaemonClient::classifyReply(raw);
    require(fanhelper::isValidUtf8(result.reply));
    require(result.reply == fanhelper::trimWhitespace(result.reply));
    switch (result.kind) {
        case FanDaemonClientResult::Kind::notAvailable:
            require(result.reply.empty());
            // Nothing but white space came (ASCII blanks at the least).
            for (uint8_t c : received) {
                require(c >= 0x80 || isBlankByte(c));
            }
            break;
        case FanDaemonClientResult::Kind::rejected:
            require(result.reply.rfind("ERROR", 0) == 0);
            break;
        case FanDaemonClientResult::Kind::success:
            require(!result.reply.empty() && result.reply.rfind("ERROR", 0) != 0);
            break;
    }
    return 0;
}
