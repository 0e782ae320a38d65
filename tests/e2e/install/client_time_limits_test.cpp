// How long the installer and the uninstaller wait for a daemon that takes
// their request and never answers: long enough for a slow answer (the
// uninstall test shows replies just inside the limits arrive), and no longer.
// AUTO's limit is the job's exit timeout, 90 s, too long to wait out here:
// the uninstall test shows a reply past the 8 s it used to wait arrives, and
// HandBackTime that the slowest hand-back fits inside the limit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "install/install_messages.h"
#include "tests/e2e/install/root_fixture.h"
#include "tests/support/listening_socket.h"

namespace fanhelper::testing {
namespace {

using Clock = std::chrono::steady_clock;

/// A daemon stand-in on the real socket path of the root, served by the test
/// process. A request it does not answer is held until the client gives up
/// and closes its end; how long that took is the client's limit.
class MuteDaemon {
  public:
    struct Exchange {
        std::string request;
        /// Seconds from the end of the request to the client's close, for a
        /// request left unanswered; nothing when the client outwaited
        /// kHoldLimit.
        std::optional<double> heldFor;
    };
    /// Far above every limit under test, so a limit grown far past its value
    /// still ends the test soon.
    static constexpr int kHoldLimitMs = 12000;

    explicit MuteDaemon(const std::string& hostSocketPath)
        : listener_(listenAt(hostSocketPath, 16)) {}

    /// Serves `count` connections in turn; `replyTo` gives the reply to a
    /// request, or nothing to leave it unanswered. Gives up when no client
    /// comes within 20 seconds.
    std::vector<Exchange> serve(
        int count, const std::function<std::optional<std::string>(const std::string&)>& replyTo) {
        std::vector<Exchange> exchanges;
        for (int i = 0; i < count; ++i) {
            pollfd ready{listener_.get(), POLLIN, 0};
            if (poll(&ready, 1, 20000) != 1) {
                break;
            }
            const int fd = accept(listener_.get(), nullptr, nullptr);
            Exchange exchange;
            char buffer[1024];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                exchange.request.append(buffer, static_cast<size_t>(n));
            }
            if (const std::optional<std::string> reply = replyTo(exchange.request)) {
                (void)::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
            } else {
                const auto start = Clock::now();
                pollfd closed{fd, POLLHUP, 0};
                if (poll(&closed, 1, kHoldLimitMs) == 1) {
                    exchange.heldFor = std::chrono::duration<double>(Clock::now() - start).count();
                }
            }
            close(fd);
            exchanges.push_back(exchange);
        }
        return exchanges;
    }

  private:
    FileDescriptor listener_;
};

/// Expects that the client waited `limit` seconds for the reply: the socket's
/// own limit is exact, and the margin above covers a loaded machine.
void expectWaited(const MuteDaemon::Exchange& exchange, double limit) {
    SCOPED_TRACE(exchange.request);
    ASSERT_TRUE(exchange.heldFor) << "the client still waited after "
                                  << MuteDaemon::kHoldLimitMs / 1000 << " s";
    EXPECT_GE(*exchange.heldFor, limit - 0.25);
    EXPECT_LE(*exchange.heldFor, limit + 2.0);
}

class ClientTimeLimits : public RootTest {
  protected:
    /// Runs the uninstaller against a stand-in that leaves `unanswered`
    /// without a reply and answers the other request at once.
    void uninstallWithOneUnanswered(const std::string& unanswered, double limit) {
        MuteDaemon daemon(root().hostPath(std::string(FanDaemon::socketPath)));
        std::vector<MuteDaemon::Exchange> exchanges;
        std::thread server([&] {
            exchanges = daemon.serve(2, [&](const std::string& request) {
                return request == unanswered + "\n" ? std::nullopt
                                                    : std::optional<std::string>("OK done\n");
            });
        });
        const ProcessResult result = helper({"--uninstall-daemon"});
        server.join();

        EXPECT_EQ(result.exitStatus, 0) << result.err;
        // The stand-in's socket file is all there is to remove.
        EXPECT_EQ(result.out,
                  "removed socket /var/run/com.tarnwick.fanhelper.sock\nOK daemon_uninstalled\n");
        ASSERT_EQ(exchanges.size(), 2u);
        EXPECT_EQ(exchanges[0].request, "AUTO\n");
        EXPECT_EQ(exchanges[1].request, "PERF OFF\n");
        expectWaited(exchanges[unanswered == "AUTO" ? 0 : 1], limit);
    }
};

TEST_F(ClientTimeLimits, UninstallWaitsFiveSecondsForPerfOff) {
    uninstallWithOneUnanswered("PERF OFF", 5);
}

TEST_F(ClientTimeLimits, InstallWaitsTwoSecondsForEachPing) {
    // launchctl starts nothing: the stand-in is the only daemon there is. It
    // leaves the first probe unanswered and answers the second.
    root().write("/var/launchd-standin/fail-bootstrap", "5\n");
    root().write("/var/launchd-standin/fail-kickstart", "113\n");
    MuteDaemon daemon(root().hostPath(std::string(FanDaemon::socketPath)));
    std::vector<MuteDaemon::Exchange> exchanges;
    std::thread server([&] {
        int probes = 0;
        exchanges = daemon.serve(2, [&](const std::string&) -> std::optional<std::string> {
            if (++probes == 1) {
                return std::nullopt;
            }
            return std::string(FanDaemon::expectedPing) + "\n";
        });
    });
    const ProcessResult result = helper({"--install-daemon", "--allowed-uid", "501"});
    server.join();

    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    EXPECT_EQ(result.out, install_messages::installed(501) + "\n");
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[1].request, "PING\n");
    expectWaited(exchanges[0], 2);
}

}  // namespace
}  // namespace fanhelper::testing
