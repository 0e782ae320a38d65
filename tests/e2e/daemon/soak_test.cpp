// Many requests of every kind, good and bad: the daemon keeps answering and
// holds no more descriptors or memory afterwards than before.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/process_probe.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

void sendOne(const RunningDaemon& daemon, int round) {
    static const std::string requests[] = {
        "PING\n",
        "\n",
        "",
        "ping\n",
        "PERF\n",
        "PERF OFF\n",
        "LOWPOWER 7\n",
        "SET fifty\n",
        "STATUS\n",
        "STATUS\r\nDIAG\n",
        std::string("\0\0PING\0\n", 8),
        "\xff\xfe\xc3\x28\xe2\x82\n",
        "PING",  // no line feed, half-closed
    };
    constexpr int kinds = sizeof(requests) / sizeof(requests[0]);
    const int kind = round % (kinds + 2);
    if (kind < kinds) {
        const std::string reply = roundTrip(daemon.socketPath(), requests[kind]);
        ASSERT_FALSE(reply.empty()) << "request kind " << kind;
        ASSERT_EQ(reply.find('\n'), reply.size() - 1);
    } else if (kind == kinds) {
        // Gone without a word, or after the request without reading the reply.
        const int fd = connectTo(daemon.socketPath());
        ASSERT_GE(fd, 0);
        if (round % 2 == 0) {
            send(fd, "PING\n", 5, MSG_NOSIGNAL);
        }
        close(fd);
    } else if (round % 1000 == kinds + 1) {
        // A flood of a mebibyte without a line feed now and then.
        ASSERT_EQ(roundTrip(daemon.socketPath(), std::string(1 << 20, 'A')),
                  "ERROR unknown_command\n");
    }
}

TEST(DaemonSoak, TenThousandMixedRequestsLeaveNothingBehind) {
    FANHELPER_REQUIRE_ROOT();
    // Under AddressSanitizer freed blocks sit in a quarantine that alone would
    // grow the resident set by hundreds of MiB; without it, reuse is immediate
    // and a real leak still shows. Other builds ignore the variable.
    RunningDaemon::Options options;
    options.env = {"ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0"};
    RunningDaemon daemon(options);
    const pid_t pid = daemon.process().pid();
    // Warm up so that allocator pools and lazily loaded state exist already.
    for (int round = 0; round < 300; ++round) {
        sendOne(daemon, round);
    }
    ASSERT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    const int descriptorsBefore = openDescriptorCount(pid);
    const long rssBefore = residentKb(pid);
    ASSERT_GT(descriptorsBefore, 0);
    ASSERT_GT(rssBefore, 0);

    for (int round = 0; round < 10000; ++round) {
        sendOne(daemon, round);
        if (HasFatalFailure()) {
            return;
        }
    }

    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_EQ(openDescriptorCount(pid), descriptorsBefore);
    EXPECT_LE(residentKb(pid), rssBefore + 1024) << "kB before: " << rssBefore;
}

}  // namespace
}  // namespace fanhelper::testing
