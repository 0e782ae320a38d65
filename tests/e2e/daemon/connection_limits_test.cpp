// The time limits the daemon puts on every connection it accepts. A one-line
// reply never fills a socket buffer, so the send limit cannot be made to run
// out; the daemon's own system calls show it instead.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "protocol/fan_daemon.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/socket_trace.h"

namespace fanhelper::testing {
namespace {

// A send the peer never drains must not hold the single-threaded daemon for
// good, any more than a receive may.
constexpr long kConnectionLimitSeconds = 12;

TEST(ConnectionLimits, EveryAcceptedConnectionGetsSendAndReceiveLimits) {
    TempDir dir;
    const std::string socket = dir.file("s");
    std::vector<std::string> replies;
    SocketTraceOptions options;
    options.env = {"TARNWICK_PERF_STATE=" + dir.file("perf")};
    options.alongside = [&] {
        // Connections until the socket is there, then two PINGs in turn.
        for (int waited = 0; waited < 200; ++waited) {
            const int probe = connectTo(socket);
            if (probe >= 0) {
                close(probe);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int i = 0; i < 2; ++i) {
            replies.push_back(roundTrip(socket, "PING\n"));
        }
    };
    const auto calls = traceSocketCalls(
        helperBinary(), {"--daemon", "--socket", socket, "--allowed-uid", std::to_string(getuid())},
        options);
    if (!calls) {
        GTEST_SKIP() << "no system-call tracer on this system";
    }
    const std::string ping = std::string(FanDaemon::expectedPing) + "\n";
    EXPECT_EQ(replies, (std::vector<std::string>{ping, ping}));

    // For each accepted connection: the limits set on it before the next one
    // is accepted. The socket probe above is the first connection.
    std::vector<std::vector<SocketCall>> perConnection;
    for (const SocketCall& call : *calls) {
        if (call.kind == SocketCall::Kind::accepted) {
            perConnection.push_back({call});
        } else if (!perConnection.empty() && call.fd == perConnection.back().front().fd) {
            perConnection.back().push_back(call);
        }
    }
    ASSERT_EQ(perConnection.size(), 3u);
    for (const std::vector<SocketCall>& connection : perConnection) {
        SCOPED_TRACE("connection on descriptor " + std::to_string(connection.front().fd));
        bool receive = false;
        bool send = false;
        for (const SocketCall& call : connection) {
            if (call.kind != SocketCall::Kind::timeoutSet) {
                continue;
            }
            // The receive limit may shrink towards the request's deadline;
            // it never grows past it.
            if (call.option == SO_RCVTIMEO) {
                receive = true;
                EXPECT_GT(call.seconds, 0);
                EXPECT_LE(call.seconds, kConnectionLimitSeconds);
            } else {
                send = true;
                EXPECT_EQ(call.seconds, kConnectionLimitSeconds);
            }
        }
        EXPECT_TRUE(receive) << "no receive limit";
        EXPECT_TRUE(send) << "no send limit";
    }
}

}  // namespace
}  // namespace fanhelper::testing
