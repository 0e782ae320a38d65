#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "protocol/fan_daemon.h"

namespace fanhelper {
namespace {

TEST(MakeAddress, KeepsTheDarwinPathLimitOf104BytesWithTheNul) {
    struct Case {
        std::string path;
        bool fits;
    };
    const std::string e = "\xc3\xa9";  // two UTF-8 bytes
    std::string multiByte103;
    for (int i = 0; i < 51; ++i)
        multiByte103 += e;
    const Case cases[] = {
        // The default socket.
        {std::string(FanDaemon::socketPath), true},
        // 103 bytes plus the NUL fill sun_path exactly.
        {"/" + std::string(102, 'a'), true},
        // 104 bytes leave no room for the NUL.
        {"/" + std::string(103, 'a'), false},
        // The limit counts UTF-8 bytes, not characters.
        {multiByte103 + "a", true},
        {multiByte103 + e, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        const std::optional<SocketAddress> address = FanDaemon::makeAddress(c.path);
        ASSERT_EQ(address.has_value(), c.fits);
        if (!address) {
            continue;
        }
        EXPECT_EQ(address->address.sun_family, AF_UNIX);
        EXPECT_EQ(std::memcmp(address->address.sun_path, c.path.data(), c.path.size()), 0);
        const char* rest = address->address.sun_path + c.path.size();
        EXPECT_TRUE(std::all_of(rest, address->address.sun_path + sizeof(address->address.sun_path),
                                [](char byte) { return byte == 0; }));
    }
    EXPECT_EQ(FanDaemon::socketPath.size(), 36u);
}

TEST(MakeAddress, EmptyPathGivesAnAllZeroPathThatCannotBeBound) {
    const std::optional<SocketAddress> address = FanDaemon::makeAddress("");
    ASSERT_TRUE(address.has_value());
    const char* path = address->address.sun_path;
    EXPECT_TRUE(std::all_of(path, path + sizeof(address->address.sun_path),
                            [](char byte) { return byte == 0; }));
    // Never an abstract or auto-bound socket, which would have no file mode.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    EXPECT_NE(bind(fd, reinterpret_cast<const sockaddr*>(&address->address), address->length), 0);
    close(fd);
}

/// Two connected sockets. SOCK_SEQPACKET keeps each write a separate recv,
/// so tests can say exactly how the peer's bytes arrive in chunks.
struct SocketPair {
    explicit SocketPair(int type = SOCK_STREAM) {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, type, 0, fds), 0);
        reader = fds[0];
        writer = fds[1];
    }
    ~SocketPair() {
        closeWriter();
        close(reader);
    }
    void write(const std::string& text) const {
        ASSERT_EQ(::send(writer, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    }
    void closeWriter() {
        if (writer >= 0) {
            close(writer);
        }
        writer = -1;
    }
    int reader = -1;
    int writer = -1;
};

std::string text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ReadAll, CutsAtTheLimitOnlyAfterTheChunkThatCrossesIt) {
    SocketPair pair(SOCK_SEQPACKET);
    const std::string first(600, 'a');
    const std::string second(900, 'b');
    pair.write(first);
    pair.write(second);
    pair.closeWriter();
    EXPECT_EQ(text(FanDaemon::readAll(pair.reader, 1024, true)), first + std::string(424, 'b'));
}

TEST(ReadAll, StopsAfterTheChunkHoldingALineFeedAndKeepsItAll) {
    SocketPair pair(SOCK_SEQPACKET);
    pair.write("PING\nSTATUS\n");
    pair.write("more");
    // The writer stays open: reading on would block the test.
    EXPECT_EQ(text(FanDaemon::readAll(pair.reader, 1024, true)), "PING\nSTATUS\n");
    // A line feed in a later chunk ends the read at that chunk.
    SocketPair later(SOCK_SEQPACKET);
    later.write("PI");
    later.write("NG\nx");
    later.write("unread");
    EXPECT_EQ(text(FanDaemon::readAll(later.reader, 1024, true)), "PING\nx");
}

TEST(ReadAll, WithoutStopAtNewlineReadsToTheEndOfTheStream) {
    SocketPair pair(SOCK_SEQPACKET);
    pair.write("OK a\n");
    pair.write("b\n");
    pair.closeWriter();
    EXPECT_EQ(text(FanDaemon::readAll(pair.reader, 32768, false)), "OK a\nb\n");
}

TEST(ReadAll, ReturnsNothingForAClosedPeerOrALimitOfZero) {
    SocketPair closed;
    closed.closeWriter();
    EXPECT_TRUE(FanDaemon::readAll(closed.reader, 1024, true).empty());

    SocketPair pending(SOCK_SEQPACKET);
    pending.write("PING\n");
    EXPECT_TRUE(FanDaemon::readAll(pending.reader, 0, true).empty());
    // No recv was made: the message is still waiting.
    char buffer[16];
    EXPECT_EQ(recv(pending.reader, buffer, sizeof(buffer), MSG_DONTWAIT), 5);
}

TEST(ReadAll, AReceiveTimeoutEndsTheReadWithWhatArrived) {
    SocketPair pair;
    timeval timeout{0, 50 * 1000};
    ASSERT_EQ(setsockopt(pair.reader, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
    pair.write("PING");
    EXPECT_EQ(text(FanDaemon::readAll(pair.reader, 1024, true)), "PING");
}

TEST(SendAll, EmptyBufferSucceedsWithoutTouchingTheSocket) {
    EXPECT_TRUE(FanDaemon::sendAll(-1, {}));
    EXPECT_FALSE(FanDaemon::sendAll(-1, {'x'}));
}

TEST(SendAll, SendsLargeBuffersWholeAndFailsOnAClosedPeer) {
    SocketPair pair;
    const Bytes big(1 << 20, 'z');
    Bytes received;
    std::thread reader([&] { received = FanDaemon::readAll(pair.reader, big.size() + 1, false); });
    EXPECT_TRUE(FanDaemon::sendAll(pair.writer, big));
    pair.closeWriter();
    reader.join();
    EXPECT_EQ(received, big);

    // The peer is gone: a failed send, and no SIGPIPE ending the process.
    SocketPair gone;
    close(gone.reader);
    gone.reader = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_FALSE(FanDaemon::sendAll(gone.writer, {'x'}));
}

}  // namespace
}  // namespace fanhelper
