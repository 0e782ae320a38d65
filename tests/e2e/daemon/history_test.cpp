// The daemon's history over a real socket: the events of a run, each with
// its cause and in order, as EVENTS tells them; and the history kept in its
// file through a restart, a bad file ignored.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

/// The EVENTS reply's events without their times: "<kind> [fan=<i>] ...".
std::vector<std::string> eventsOf(const std::string& reply) {
    std::vector<std::string> events;
    size_t at = reply.find(" | ");
    while (at != std::string::npos) {
        const size_t next = reply.find(" | ", at + 3);
        std::string event =
            reply.substr(at + 3, (next == std::string::npos ? reply.size() - 1 : next) - at - 3);
        // "2026-12-19T08:24:05Z " is 21 characters.
        EXPECT_EQ(event.size() > 21 ? event[19] : ' ', 'Z') << event;
        events.push_back(event.substr(21));
        at = next;
    }
    return events;
}

/// The first array named `name` in a HISTORY reply ("" when none).
std::string arrayIn(const std::string& reply, const std::string& name) {
    const std::string start = "\"" + name + "\":[";
    const size_t at = reply.find(start);
    if (at == std::string::npos) {
        return "";
    }
    const size_t from = at + start.size();
    return reply.substr(from, reply.find(']', from) - from);
}

bool replyHas(const RunningDaemon& daemon, const std::string& request, const std::string& part,
              double seconds) {
    return eventually([&] { return has(daemon.request(request), part); }, seconds);
}

/// Sends `lines` on a session kept open until `replies` lines have come
/// back (or 10 s without a byte); what came.
std::string sessionReplies(const std::string& socket, const std::string& lines, int replies) {
    const int fd = connectTo(socket);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(send(fd, lines.data(), lines.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(lines.size()));
    std::string got;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (replies > 0 && poll(&ready, 1, 10000) > 0 && recv(fd, &c, 1, 0) == 1) {
        got += c;
        replies -= c == '\n' ? 1 : 0;
    }
    close(fd);
    return got;
}

class HistoryDaemon {
  public:
    explicit HistoryDaemon(const std::string& machineText)
        : machine_(files_.write("machine", machineText)), power_(files_.file("power")) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_POWER=" + power_,
                       "TARNWICK_SMC_SIM_THERMAL_CALM=1"};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& daemon() { return *daemon_; }
    const std::string& machine() const { return machine_; }
    void notice(const std::string& line) const { sendPowerNotice(power_, line); }

  private:
    TempDir files_;
    std::string machine_;
    std::string power_;
    std::unique_ptr<RunningDaemon> daemon_;
};

TEST(History, EventsTellATakeBackAFailsafeTheGuardAndASleepInOrderWithTheirCauses) {
    FANHELPER_REQUIRE_ROOT();
    // Mode writes take at once on this machine, so each step is quick.
    HistoryDaemon on(exampleMachine("intel-2fan"));
    RunningDaemon& daemon = on.daemon();
    ASSERT_EQ(daemon.request("SETRPM 1 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=1\n");
    // The system takes fan 1 back; the next look engages it again.
    setKey(on.machine(), "F1Md", "0");
    ASSERT_TRUE(replyHas(daemon, "HELD", "reasserted=1", 12)) << daemon.request("HELD");
    // A curve whose sensor stops reading hands its fan to the system.
    ASSERT_TRUE(has(daemon.request("CURVE 0 TC0P 40:0,80:100"), "OK curve fan=0"));
    ASSERT_TRUE(replyHas(daemon, "CURVES", "state=following", 5)) << daemon.request("CURVES");
    ASSERT_TRUE(replaceKeyFields(on.machine(), "TC0P",
                                 "type=sp78 size=2 attr=0x80 value=48 read-result=0x85"));
    ASSERT_TRUE(replyHas(daemon, "EVENTS 3600", " failsafe fan=0", 10));
    // Its hand-back runs after the tick: then only fan 1 is held.
    ASSERT_TRUE(replyHas(daemon, "HELD", "OK held=1 | fan1:", 10)) << daemon.request("HELD");
    // Heavy pressure hands fan 1 back; calm applies it again.
    on.notice("thermal heavy");
    ASSERT_TRUE(daemon.process().waitForStderr("thermal: pressure=heavy returned=1\n", 5))
        << daemon.process().stderrText();
    on.notice("thermal nominal");
    ASSERT_TRUE(daemon.process().waitForStderr("thermal: pressure=nominal re-applied=1\n", 12));
    on.notice("sleep");
    ASSERT_TRUE(daemon.process().waitForStderr("power: sleep acknowledged\n", 5));
    on.notice("wake");
    ASSERT_TRUE(daemon.process().waitForStderr("power: wake re-applied=1\n", 12));

    const std::string reply = daemon.request("EVENTS 3600");
    EXPECT_EQ(reply.rfind("OK events=9 | ", 0), 0u) << reply;
    EXPECT_EQ(eventsOf(reply), (std::vector<std::string>{
                                   "start held=0",
                                   "command fan=1 by=request word=SETRPM setting=rpm=3000",
                                   "reassert fan=1 count=1 of=3",
                                   "command fan=0 by=request word=CURVE setting=curve",
                                   "failsafe fan=0 sensor=TC0P",
                                   "guard-on guard=thermal returned=1",
                                   "guard-off reapplied=1",
                                   "sleep returned=1",
                                   "wake reapplied=1",
                               }))
        << reply;
    // The samples came from the looks meanwhile: both fans, each field an
    // array of as many entries.
    const std::string history = daemon.request("HISTORY 3600 step=60");
    EXPECT_EQ(history.rfind("OK history samples=", 0), 0u) << history;
    EXPECT_TRUE(has(history, " events=9 {\"version\":1,\"step\":60,\"fans\":2,")) << history;
    EXPECT_TRUE(has(history, "\"owner\":[")) << history;
    EXPECT_EQ(daemon.request("HISTORY 3600 step=1"), "ERROR invalid_history\n");
    EXPECT_EQ(daemon.request("EVENTS 90000"), "ERROR invalid_history\n");
}

TEST(History, ASessionsCommandsAndAFanSetElsewhereAreToldWithWhoAndWhy) {
    FANHELPER_REQUIRE_ROOT();
    HistoryDaemon on(exampleMachine("intel-2fan"));
    RunningDaemon& daemon = on.daemon();
    // Answered in a session too, after the command before it.
    const std::string session =
        sessionReplies(daemon.socketPath(), "SESSION\nSETFAN 0 50\nEVENTS 60\nHISTORY 0\n", 4);
    EXPECT_TRUE(has(session, "OK session v1\nOK fan_power=50% fans=1 ")) << session;
    EXPECT_TRUE(has(session,
                    " command fan=0 by=session word=SETFAN setting=50%\n"
                    "ERROR invalid_history\n"))
        << session;
    // The session's end hands fan 0 back; someone else then sets fan 1,
    // which the daemon held.
    ASSERT_TRUE(replyHas(daemon, "HELD", "OK held=0", 5));
    ASSERT_EQ(daemon.request("SETRPM 1 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=1\n");
    ASSERT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
    ASSERT_EQ(daemon.request("SETRPM 1 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=1\n");
    setKey(on.machine(), "F1Tg", "2500");
    ASSERT_TRUE(replyHas(daemon, "HELD", "OK held=0", 12));
    EXPECT_EQ(eventsOf(daemon.request("EVENTS 3600")),
              (std::vector<std::string>{
                  "start held=0",
                  "command fan=0 by=session word=SETFAN setting=50%",
                  "command fan=1 by=request word=SETRPM setting=rpm=3000",
                  "command by=request word=AUTO setting=auto",
                  "command fan=1 by=request word=SETRPM setting=rpm=3000",
                  "let-go fan=1 why=set_elsewhere",
              }));
}

TEST(History, TheFileKeepsTheHistoryThroughARestartAndABadOneIsIgnored) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    const std::string path = files.file("history");
    RunningDaemon::Options options;
    options.arguments = {"--allowed-uid", "0", "--history-file", path};
    {
        RunningDaemon first(options);
        ASSERT_EQ(first.request("SETFAN 0 50"),
                  "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=0\n");
        // A sample after the set (which may outlast the first look): fan 0
        // held at its target.
        ASSERT_TRUE(eventually(
            [&] { return has(arrayIn(first.request("HISTORY 60"), "target"), "3000"); }, 15));
        first.process().stop(SIGTERM);
    }
    {
        RunningDaemon second(options);
        EXPECT_EQ(eventsOf(second.request("EVENTS 3600")),
                  (std::vector<std::string>{
                      "start held=0",
                      "command fan=0 by=request word=SETFAN setting=50%",
                      "stop returned=1 status=0",
                      "start held=0",
                  }));
        // The samples of the first run are there, fan 0 manual at 3000 rpm.
        const std::string history = second.request("HISTORY 3600");
        EXPECT_TRUE(has(arrayIn(history, "target"), "3000")) << history;
        EXPECT_TRUE(has(arrayIn(history, "mode"), "\"manual\"")) << history;
        second.process().stop(SIGTERM);
    }
    const std::string bad = files.write("history", "tarnwick-fanhelper history 9\nfans 2\n");
    RunningDaemon third(options);
    EXPECT_TRUE(third.process().waitForStderr("tarnwick-fanhelper daemon: history file ignored: " +
                                              bad + ": line 1: not a history file of version 1\n"));
    EXPECT_EQ(eventsOf(third.request("EVENTS 3600")), (std::vector<std::string>{"start held=0"}));
    // A path that is no file's refuses the start.
    TempDir other;
    const ProcessResult refused =
        runHelper({"--daemon", "--socket", other.file("s"), "--history-file", "relative"});
    EXPECT_EQ(refused.exitStatus, 64);
    EXPECT_EQ(refused.err, "ERROR invalid_history_file\n");
}

TEST(History, TheFileIsWrittenIntoThePropertyListOnlyWhenGivenAndRightly) {
    const std::string given = runHelper({"--print-daemon-plist", "--allowed-uid", "501",
                                         "--history-file", "/var/db/fan & history"})
                                  .out;
    EXPECT_TRUE(has(given,
                    "        <string>501</string>\n"
                    "        <string>--history-file</string>\n"
                    "        <string>/var/db/fan &amp; history</string>\n"
                    "    </array>\n"))
        << given;
    EXPECT_FALSE(has(runHelper({"--print-daemon-plist", "--allowed-uid", "501"}).out, "history"));
    std::vector<std::vector<std::string>> refusals = {
        {"--print-daemon-plist", "--history-file", "relative"},
        {"--print-daemon-plist", "--history-file"},
    };
    // A normal user's install is refused for want of root before its options.
    if (geteuid() == 0) {
        refusals.push_back(
            {"--install-daemon", "--allowed-uid", "501", "--history-file", "/var/db/"});
    }
    for (const std::vector<std::string>& arguments : refusals) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const ProcessResult refused = runHelper(arguments);
        EXPECT_EQ(refused.exitStatus, 64);
        EXPECT_EQ(refused.err, "ERROR invalid_history_file\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
