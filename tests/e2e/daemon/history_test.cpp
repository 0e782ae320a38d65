// The daemon's history over a real socket: the events of a run, each with
// its cause and in order, as EVENTS tells them; and the history kept in its
// file through a restart, a bad file ignored.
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

/// Gives `key` the value `value` in the machine file, as the system would:
/// a write of the daemon's still pending on it is gone.
void setKey(const std::string& machine, const std::string& key, const std::string& value) {
    std::istringstream fields(keyFields(machine, key));
    std::string kept;
    for (std::string field; fields >> field;) {
        if (field.rfind("pending=", 0) == 0) {
            continue;
        }
        kept +=
            (kept.empty() ? "" : " ") + (field.rfind("value=", 0) == 0 ? "value=" + value : field);
    }
    ASSERT_TRUE(replaceKeyFields(machine, key, kept)) << key;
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

bool replyHas(const RunningDaemon& daemon, const std::string& request, const std::string& part,
              double seconds) {
    return eventually([&] { return has(daemon.request(request), part); }, seconds);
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
    // Heavy pressure hands fan 1 back; calm applies it again.
    on.notice("thermal heavy");
    ASSERT_TRUE(daemon.process().waitForStderr("thermal: pressure=heavy returned=1\n", 5));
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
        ASSERT_TRUE(replyHas(first, "HISTORY 60", "\"owner\":[\"request\"", 8));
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
        EXPECT_TRUE(has(history, "\"target\":[3000")) << history;
        EXPECT_TRUE(has(history, "\"mode\":[\"manual\"")) << history;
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
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--print-daemon-plist", "--history-file", "relative"},
             {"--print-daemon-plist", "--history-file"},
             {"--install-daemon", "--allowed-uid", "501", "--history-file", "/var/db/"},
         }) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const ProcessResult refused = runHelper(arguments);
        EXPECT_EQ(refused.exitStatus, 64);
        EXPECT_EQ(refused.err, "ERROR invalid_history_file\n");
    }
}

}  // namespace
}  // namespace fanhelper::testing
