// The example C client's time limit: what it accepts as --timeout, and a
// default long enough for the slowest fan command the daemon answers.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/listening_socket.h"
#include "tests/support/require_root.h"
#include "tests/support/socket_trace.h"

namespace fanhelper::testing {
namespace {

// The slowest fan command a two-fan machine can make the daemon take, in
// seconds of the fan-control protocol's own waits: both fans take manual
// mode only at the last unlocked attempt (31.67 s each), the first target
// reads back at the last poll (3.12 s), the second never does (3.27 s), and
// the rollback of both fans with the release of Ftst takes 1.04 s.
constexpr double kSlowestTwoFanSet = 70.77;

// The receive time limit the client sets on its socket, in seconds, or -1
// when it sets none; nothing where no tracer is available. The client is
// killed once the limit is known, so nothing waits for it to run out.
std::optional<long> receiveTimeoutSetBy(const std::vector<std::string>& arguments) {
    SocketTraceOptions options;
    auto isReceiveLimit = [](const SocketCall& call) {
        return call.kind == SocketCall::Kind::timeoutSet && call.option == SO_RCVTIMEO;
    };
    options.enough = [&](const std::vector<SocketCall>& calls) {
        return std::any_of(calls.begin(), calls.end(), isReceiveLimit);
    };
    const std::optional<std::vector<SocketCall>> calls =
        traceSocketCalls(clientBinary(), arguments, options);
    if (!calls) {
        return std::nullopt;
    }
    const auto found = std::find_if(calls->begin(), calls->end(), isReceiveLimit);
    return found == calls->end() ? -1 : found->seconds;
}

TEST(ExampleClient, DefaultTimeoutOutlastsTheSlowestFanCommand) {
    TempDir dir;
    // Takes connections into its backlog and never answers them.
    const FileDescriptor listener = listenAt(dir.file("s"), 4);
    const std::optional<long> seconds =
        receiveTimeoutSetBy({"--socket", dir.file("s"), "SET", "60"});
    if (!seconds) {
        GTEST_SKIP() << "no system-call tracer on this system";
    }
    ASSERT_NE(*seconds, -1) << "the client set no receive time limit";
    EXPECT_GT(static_cast<double>(*seconds), kSlowestTwoFanSet);
    // An explicit limit is the one used.
    EXPECT_EQ(receiveTimeoutSetBy({"--timeout", "7", "--socket", dir.file("s"), "PING"}), 7);
}

TEST(ExampleClient, GivesUpWithNoReplyAfterItsTimeout) {
    TempDir dir;
    // Takes connections into its backlog and never answers them.
    const FileDescriptor listener = listenAt(dir.file("s"), 4);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult result =
        runProcess(clientBinary(), {"--timeout", "1", "--socket", dir.file("s"), "PING"});
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.err, "fanhelper-client: no reply from " + dir.file("s") + "\n");
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 5);
}

TEST(ExampleClient, TimeoutThatIsNotAWholeNumberOfSecondsIsAUsageError) {
    // The socket does not exist: a client that went on would exit 2.
    TempDir dir;
    const char* const refused[] = {
        "abc",                   // not a number (once read as 0: no limit at all)
        "",                      // empty
        "5s",                    // trailing characters
        "1.5",                   // not whole
        "0",                     // the socket layer's "for ever"
        "-3",                    // negative (setsockopt refuses it, leaving no limit)
        " 5",                    // leading blank
        "+5",                    // sign
        "99999999999999999999",  // out of range
    };
    for (const char* timeout : refused) {
        SCOPED_TRACE(timeout);
        const ProcessResult result =
            runProcess(clientBinary(), {"--timeout", timeout, "--socket", dir.file("s"), "PING"});
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, std::string("fanhelper-client: --timeout needs a whole number of "
                                          "seconds, not \"") +
                                  timeout + "\"\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing

namespace fanhelper::testing {
namespace {

// --session sends SESSION and then its standard input's lines, prints every
// line it receives, and waits for each reply owed before it closes, which
// hands the session's fans back.
TEST(ExampleClient, ASessionCarriesStandardInputAndEndsWithIt) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    ProcessOptions options;
    options.stdinText = "PING\nSETFAN 0 50\nHELD\nWATCH x\nCAPABILITIES";
    const ProcessResult session =
        runProcess(clientBinary(), {"--socket", daemon.socketPath(), "--session"}, options);
    EXPECT_EQ(session.exitStatus, 0) << session.err;
    EXPECT_EQ(session.out,
              "OK session v1\n"
              "OK tarnwick-fan-daemon v2\n"
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n"
              "OK held=1 | fan0: setting=50% reasserted=0 owner=session\n"
              "ERROR invalid_watch\n"
              "OK PING PERF LOWPOWER STATUS DIAG SET AUTO CAPABILITIES SENSORS STATUSJSON "
              "SENSORSJSON SETFAN SETRPM AUTOFAN HELD CURVE CURVES SESSION WATCH GUARD PROFILE "
              "HISTORY EVENTS\n");
    EXPECT_EQ(session.err, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(daemon.request("HELD"), "OK held=0\n");
    // Words after --session are a usage error.
    EXPECT_EQ(runProcess(clientBinary(), {"--session", "PING"}).exitStatus, 64);
}

}  // namespace
}  // namespace fanhelper::testing
