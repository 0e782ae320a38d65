// The command line as the daemon's client: `held`, `guard`, `watch`,
// `history` and `events` reach a daemon over its socket, print what it says,
// and say how to install one when none answers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/listening_socket.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// The install hint names the caller's own id, so the expected text is built from the id the tests
// run under instead of a fixed number.
std::string uidText() {
    return std::to_string(::getuid());
}

// The path lies in a fresh temporary directory where nothing listens, so no daemon and no root are
// needed. `watch` is tried with and without its interval, because both forms must fail the same
// way: status 69 and the same line on both streams.
TEST(CliClient, WithoutADaemonEachWordSaysHowToInstallOne) {
    TempDir dir;
    const std::string socket = dir.file("none.sock");
    const std::string expected = "ERROR daemon_unavailable socket=" + socket +
                                 " hint=install it with: sudo tarnwick-fanhelper "
                                 "--install-daemon --allowed-uid " +
                                 uidText() + "\n";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"held", "--socket", socket},
          std::vector<std::string>{"guard", "--socket", socket},
          std::vector<std::string>{"watch", "--socket", socket},
          std::vector<std::string>{"watch", "5", "--socket", socket}}) {
        const ProcessResult result = runHelper(arguments);
        EXPECT_EQ(result.exitStatus, 69) << arguments.size();
        EXPECT_EQ(result.err, expected);
        EXPECT_EQ(result.out, expected);
    }
}

// Nothing listens at this socket either. A command that connected before judging its words would
// end with 69, as in the test above, so status 64 shows that the words are judged first.
TEST(CliClient, BadWordsAreUsageErrorsBeforeAnyConnection) {
    TempDir dir;
    const std::string socket = dir.file("none.sock");
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // 0 and 61 are refused as intervals, while 1 and 5 are taken elsewhere in these tests; a
    // fraction or a second number is refused too. An extra word after `held` or `guard` gets a
    // usage line instead of an ERROR line.
    const Case cases[] = {
        {{"watch", "0", "--socket", socket}, "ERROR invalid_watch"},
        {{"watch", "61", "--socket", socket}, "ERROR invalid_watch"},
        {{"watch", "2.5", "--socket", socket}, "ERROR invalid_watch"},
        {{"watch", "1", "2", "--socket", socket}, "ERROR invalid_watch"},
        {{"held", "now", "--socket", socket}, "Usage: tarnwick-fanhelper held [--socket PATH]"},
        {{"guard", "now", "--socket", socket}, "Usage: tarnwick-fanhelper guard [--socket PATH]"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runHelper(c.arguments);
        EXPECT_EQ(result.exitStatus, 64) << c.line;
        EXPECT_EQ(result.err, c.line + "\n");
    }
}

TEST(CliClient, HeldPrintsTheDaemonsReply) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const std::vector<std::string> held = {"held", "--socket", daemon.socketPath()};
    ProcessResult result = runHelper(held);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "OK held=0\n");
    EXPECT_EQ(result.err, "");

    // 50% is measured between the fan's limits, not from zero: fan 0 runs from 1200 to 4800, so
    // the target is 1200 + 0.5 * 3600 = 3000 rpm. The `held` that follows means nothing unless
    // this succeeded, hence the assertion.
    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    result = runHelper(held);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "OK held=1 | fan0: setting=50% reasserted=0 owner=request\n");
}

// The daemon's history as the command line reads it: the events told in
// words, and the samples as CSV once the first 5 s look has taken one.
TEST(CliClient, HistoryAndEventsReadARealDaemonsHistory) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    // Read once, without polling: both events must be there as soon as the SETFAN has been
    // answered.
    ProcessResult events = runHelper({"events", "--socket", daemon.socketPath()});
    EXPECT_EQ(events.exitStatus, 0) << events.err;
    EXPECT_NE(events.out.find(" daemon started\n"), std::string::npos) << events.out;
    EXPECT_NE(events.out.find(" fan 0 set to 50% (request SETFAN)\n"), std::string::npos)
        << events.out;

    // A sample at the daemon's start may come before the set; one of the
    // next looks (every 5 s) shows the fan held.
    ProcessResult csv;
    // A failed run counts as not yet. `csv` is captured by reference, so the last attempt's output
    // is still there for the failure message and for the header check.
    EXPECT_TRUE(eventually(
        [&] {
            // The pattern covers fan 0's target, mode and owner columns. Its last comma ties it to
            // fan 0, whose owner is followed by fan1_rpm, while fan 1's owner ends the row.
            csv = runHelper({"history", "--last", "1m", "--socket", daemon.socketPath()});
            return csv.exitStatus == 0 &&
                   csv.out.find(",3000,manual,request,") != std::string::npos;
        },
        15))
        << csv.out << csv.err;
    EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')),
              "time,cpu_c,gpu_c,guard,fan0_rpm,fan0_target_rpm,fan0_mode,fan0_owner,fan1_rpm,"
              "fan1_target_rpm,fan1_mode,fan1_owner");
}

// A stand-in daemon answers what the test says, so that the refusal a real
// daemon never gives to GUARD shows the status it ends with.
TEST(CliClient, GuardSendsGuardAndEndsAsTheReplySays) {
    // One listener serves both cases in turn. For each, a thread plays the daemon for a single
    // connection while this thread runs the command and waits for it to end.
    TempDir dir;
    const std::string socket = dir.file("stand-in.sock");
    FileDescriptor listener = listenAt(socket, 4);
    ASSERT_TRUE(listener.valid());
    const struct {
        std::string reply;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"OK guard=thermal pressure=heavy hottest=91 ceiling=100", 0,
         "OK guard=thermal pressure=heavy hottest=91 ceiling=100\n", ""},
        {"ERROR shutting_down", 3, "ERROR shutting_down\n", "ERROR shutting_down\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        std::string request;
        std::thread standIn([&] {
            // The wait is bounded to 20 s because a plain accept would block for ever if the
            // command never connected, and the join with it.
            pollfd waiting{listener.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 20'000) != 1) {
                return;  // the command never came: the expectations below say so
            }
            const int peer = ::accept(listener.get(), nullptr, nullptr);
            if (peer < 0) {
                return;
            }
            char chunk[256];
            ssize_t got = 0;
            // A stream socket may deliver the request in pieces, so reading goes on to the
            // newline; a closed connection or an error ends it too.
            while (request.find('\n') == std::string::npos &&
                   (got = ::recv(peer, chunk, sizeof chunk, 0)) > 0) {
                request.append(chunk, static_cast<size_t>(got));
            }
            // MSG_NOSIGNAL matters here: if the command had already gone, the send would otherwise
            // raise SIGPIPE and end the whole test process.
            const std::string line = c.reply + "\n";
            (void)::send(peer, line.data(), line.size(), MSG_NOSIGNAL);
            ::close(peer);
        });
        const ProcessResult result = runHelper({"guard", "--socket", socket});
        standIn.join();
        EXPECT_EQ(request, "GUARD\n");
        EXPECT_EQ(result.exitStatus, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(CliClient, GuardPrintsTheDaemonsReply) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const ProcessResult result = runHelper({"guard", "--socket", daemon.socketPath()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "OK guard=none pressure=unknown hottest=none ceiling=100\n");
    EXPECT_EQ(result.err, "");
}

TEST(CliClient, AUserTheDaemonDoesNotAdmitIsToldSo) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;  // admits root alone
    // The daemon's socket belongs to the user it admits; a socket another
    // user may open is refused by the daemon itself, without a word.
    for (const bool openToAll : {false, true}) {
        if (openToAll) {
            ASSERT_EQ(::chmod(daemon.socketPath().c_str(), 0666), 0);
            // Opening up the socket alone is not enough: reaching it by path also needs search
            // permission on its directory.
            ASSERT_EQ(::chmod(daemon.dir().path().c_str(), 0755), 0);
        }
        ProcessOptions asNobody;
        asNobody.uid = kNormalUid;
        const ProcessResult result = runHelper({"held", "--socket", daemon.socketPath()}, asNobody);
        EXPECT_EQ(result.exitStatus, 69) << openToAll;
        EXPECT_EQ(result.err, "ERROR daemon_refused socket=" + daemon.socketPath() +
                                  " hint=the daemon admits another user; install it for this "
                                  "one with: sudo tarnwick-fanhelper --install-daemon "
                                  "--allowed-uid " +
                                  std::to_string(kNormalUid) + "\n")
            << openToAll;
    }
}

TEST(CliClient, WatchShowsABlockPerEventUntilCtrlC) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    BackgroundProcess watch(helperBinary(), {"watch", "1", "--socket", daemon.socketPath()});
    // Counts the headings in everything printed so far, so the number only grows while the watch
    // runs.
    const auto blocks = [&] {
        const std::string out = watch.stdoutText();
        size_t count = 0;
        for (size_t at = out.find("Mac14,6  ftst="); at != std::string::npos;
             at = out.find("Mac14,6  ftst=", at + 1)) {
            ++count;
        }
        return count;
    };
    // Polls for about 10 s (200 rounds of 50 ms). The condition is asked once more at the end, so
    // a change during the last sleep still counts.
    const auto waitFor = [&](const auto& done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    };
    // A second heading means the first block has been printed whole, so the text compared below
    // cannot be cut off halfway.
    ASSERT_TRUE(waitFor([&] { return blocks() >= 2; })) << watch.stdoutText();
    const std::string first = watch.stdoutText();
    // Piped, a block is a heading with the UTC time, then a line per fan.
    EXPECT_NE(first.find("Z  Mac14,6  ftst=0\n"
                         "fan 0: 1800 rpm, target 1800 rpm, automatic (1200..4800 rpm)\n"
                         "fan 1: 2000 rpm, target 2000 rpm, automatic (1400..5200 rpm)\n"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find('\x1b'), std::string::npos) << "no terminal codes when piped";

    ASSERT_EQ(daemon.request("SETFAN 0 50"),
              "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
    EXPECT_TRUE(waitFor([&] {
        return watch.stdoutText().find(
                   "fan 0: 3000 rpm, target 3000 rpm, manual (1200..4800 rpm)\n") !=
               std::string::npos;
    })) << watch.stdoutText();

    watch.stop(SIGINT);
    EXPECT_EQ(watch.endingSignal(), SIGINT);
    EXPECT_EQ(watch.stderrText(), "");
    // The watch was a session and held nothing: its end changes no fan.
    EXPECT_EQ(daemon.request("HELD"), "OK held=1 | fan0: setting=50% reasserted=0 owner=request\n");
}

TEST(CliClient, OnATerminalWatchDrawsEachBlockOverTheLast) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
    // The other side can be opened only after grantpt and unlockpt.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string side = ::ptsname(terminal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setsid();
        // Only standard output is put on the terminal, which is what makes the watch draw instead
        // of print plainly.
        const int out = ::open(side.c_str(), O_RDWR);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
            // _exit leaves without running the exit handlers or flushing the buffers that the
            // child copied from the test process.
            _exit(126);
        }
        execInChild(helperBinary(), {helperBinary(), "watch", "1", "--socket", daemon.socketPath()},
                    {}, "", std::nullopt);
    }
    std::string shown;
    // The awaited codes move the cursor up three lines, a heading and two fans, and clear from
    // there down. The search covers all the text so far, so codes split between two reads are
    // still found. A silent terminal ends the loop after about 10 s.
    for (int i = 0; i < 100 && shown.find("\x1b[3F\x1b[J") == std::string::npos; ++i) {
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char chunk[4096];
            const ssize_t got = ::read(terminal, chunk, sizeof chunk);
            if (got > 0) {
                shown.append(chunk, static_cast<size_t>(got));
            }
        }
    }
    ::kill(child, SIGINT);
    // The child is reaped before the terminal is closed: closing this side first would hang up the
    // terminal, and SIGHUP could end the child in place of SIGINT.
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(terminal);
    // The first block as it is, then the cursor back up its three lines.
    const size_t redraw = shown.find("\x1b[3F\x1b[J");
    ASSERT_NE(redraw, std::string::npos) << shown;
    // The terminal turns each newline into a carriage return and a newline, unlike the piped
    // output in the test above.
    EXPECT_NE(shown.find("  Mac14,6  ftst=0\r\nfan 0: 1800 rpm"), std::string::npos) << shown;
    // The whole first block must come before the redraw. Were fan 1 missing, find would give npos,
    // which is not below `redraw`, and the check would fail.
    EXPECT_LT(shown.find("fan 1: "), redraw);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST(CliClient, AWatchWhoseDaemonGoesSaysSo) {
    FANHELPER_REQUIRE_ROOT();
    auto daemon = std::make_unique<RunningDaemon>();
    BackgroundProcess watch(helperBinary(), {"watch", "1", "--socket", daemon->socketPath()});
    // Waits for the first block, so that the session is open when the daemon stops. Stopped
    // earlier, the watch might find no daemon at all and end with 69 instead of 3.
    for (int i = 0; i < 200 && watch.stdoutText().find("ftst=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    daemon->process().stop(SIGTERM);
    EXPECT_EQ(watch.waitExit(20), 3);
    EXPECT_EQ(watch.stderrText(), "ERROR daemon_ended_session\n");
}

}  // namespace
}  // namespace fanhelper::testing
