#include "protocol/daemon_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "protocol/fan_daemon.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using Kind = FanDaemonClientResult::Kind;

/// A one-shot server on a socket in a temp dir: reads the request to the end
/// of the stream (so a client that does not half-close would hang it), then
/// writes `reply` and closes.
class CannedServer {
  public:
    explicit CannedServer(std::string reply) : path_(dir_.file("s")) {
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        const std::optional<SocketAddress> address = FanDaemon::makeAddress(path_);
        EXPECT_TRUE(address.has_value());
        EXPECT_EQ(
            bind(listener_, reinterpret_cast<const sockaddr*>(&address->address), address->length),
            0);
        EXPECT_EQ(listen(listener_, 1), 0);
        thread_ = std::thread([this, reply = std::move(reply)] {
            const int connection = accept(listener_, nullptr, nullptr);
            timeval timeout{5, 0};
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            const Bytes request = FanDaemon::readAll(connection, 4096, false);
            request_.assign(request.begin(), request.end());
            FanDaemon::sendAll(connection, Bytes(reply.begin(), reply.end()));
            close(connection);
        });
    }
    ~CannedServer() {
        if (thread_.joinable()) {
            thread_.join();
        }
        close(listener_);
    }
    const std::string& path() const { return path_; }
    /// What the client sent; valid once the exchange is over.
    const std::string& request() {
        thread_.join();
        return request_;
    }

  private:
    testing::TempDir dir_;
    std::string path_;
    int listener_ = -1;
    std::thread thread_;
    std::string request_;
};

TEST(DaemonClient, ClassifiesTheTrimmedReply) {
    struct Case {
        std::string reply;
        FanDaemonClientResult expected;
    };
    const Case cases[] = {
        // The daemon's PING reply, without its line feed.
        {"OK tarnwick-fan-daemon v2\n", {Kind::success, "OK tarnwick-fan-daemon v2"}},
        // An error reply is a rejection.
        {"ERROR invalid_percent\n", {Kind::rejected, "ERROR invalid_percent"}},
        // Trimmed before it is classified.
        {" \t\u00a0ERROR smc_unavailable\r\n", {Kind::rejected, "ERROR smc_unavailable"}},
        // The prefix is case-sensitive.
        {"error lower\n", {Kind::success, "error lower"}},
        // Only white space, or nothing at all: no usable answer.
        {" \n\t\u2028", {}},
        {"", {}},
        // Invalid UTF-8 is replaced, not refused.
        {"OK \xff\n", {Kind::success, "OK \xef\xbf\xbd"}},
        // The client reads to the end of the stream, line feeds included.
        {"OK a\nb\n", {Kind::success, "OK a\nb"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.reply));
        CannedServer server(c.reply);
        EXPECT_EQ(FanDaemonClient::sendTo(server.path(), "PING", 5), c.expected);
        EXPECT_EQ(server.request(), "PING\n");
    }
}

TEST(DaemonClient, KeepsAtMost32768BytesOfTheReply) {
    CannedServer server("OK " + std::string(40000, 'x'));
    const FanDaemonClientResult result = FanDaemonClient::sendTo(server.path(), "DIAG", 5);
    EXPECT_EQ(result.kind, Kind::success);
    EXPECT_EQ(result.reply, "OK " + std::string(32765, 'x'));
}

TEST(DaemonClient, IsNotAvailableAtOnceWithoutADaemon) {
    testing::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FanDaemonClient::sendTo(dir.file("missing"), "PING", 30), FanDaemonClientResult{});
    // A path that no address can hold.
    EXPECT_EQ(FanDaemonClient::sendTo("/" + std::string(200, 'a'), "PING", 30),
              FanDaemonClientResult{});
    // A file that is not a socket.
    EXPECT_EQ(FanDaemonClient::sendTo(dir.write("plain", "x"), "PING", 30),
              FanDaemonClientResult{});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(DaemonClient, ItsTimeoutEndsTheWaitForADaemonThatNeverAnswers) {
    // A listener that never accepts: connect and send succeed into its
    // backlog, and no reply ever comes.
    testing::TempDir dir;
    const std::string path = dir.file("s");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const std::optional<SocketAddress> address = FanDaemon::makeAddress(path);
    ASSERT_TRUE(address.has_value());
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address->address), address->length),
              0);
    ASSERT_EQ(listen(listener, 1), 0);

    const auto start = std::chrono::steady_clock::now();
    std::future<FanDaemonClientResult> result =
        std::async(std::launch::async, [&] { return FanDaemonClient::sendTo(path, "PING", 1); });
    const bool ended = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // Closing the listener resets the queued connection, so a client that
    // ignores its timeout is still released and the test ends.
    close(listener);
    EXPECT_TRUE(ended) << "the client waited past its timeout";
    EXPECT_EQ(result.get(), FanDaemonClientResult{});
    if (ended) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    }
}

}  // namespace
}  // namespace fanhelper
