// Every reply of the protocol, from the real daemon over its socket.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/process_nice.h"

namespace fanhelper::testing {
namespace {

TEST(DaemonReplies, RequestsAnsweredWithoutTheSmc) {
    RunningDaemon daemon;
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"", "ERROR empty_request"},
        {" \t ", "ERROR empty_request"},
        {"PING", "OK tarnwick-fan-daemon v2"},
        {"  PING extra words ", "OK tarnwick-fan-daemon v2"},
        {"PERF", "ERROR invalid_perf"},
        {"PERF off", "ERROR invalid_perf"},
        {"LOWPOWER", "ERROR invalid_lowpower"},
        {"LOWPOWER 2", "ERROR invalid_lowpower"},
        {"LOWPOWER on", "ERROR invalid_lowpower"},
        // Nothing was lowered in this fresh state file.
        {"PERF OFF", "OK perf_off restored=0"},
        {"PERF OFF again", "OK perf_off restored=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(daemon.request(c.request), c.reply + "\n");
    }
}

TEST(DaemonReplies, LowPowerReportsThatPmsetCannotStartHere) {
    ASSERT_NE(access("/usr/bin/pmset", F_OK), 0) << "this case needs a machine without pmset";
    RunningDaemon daemon;
    // The switch is still attempted, in either direction.
    for (const char* request : {"LOWPOWER 1", "LOWPOWER 0", "LOWPOWER 1 0"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(daemon.request(request),
                  "ERROR lowpower_failed /usr/bin/pmset: No such file or directory\n");
    }
}

TEST(DaemonReplies, FanCommandsOnTheSimulatedMachine) {
    RunningDaemon daemon;
    // The built-in default machine, each report line joined by " | ".
    const std::string status =
        "OK fans=2 device=Mac14,6 | "
        "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md target_key=F0Tg | "
        "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg | "
        "ftst=0\n";
    EXPECT_EQ(daemon.request("STATUS"), status);
    EXPECT_EQ(daemon.request("STATUS DIAG"), status);
    const std::string diag = daemon.request("DIAG");
    EXPECT_EQ(diag.rfind("OK device=Mac14,6 fans=2 uid=" + std::to_string(geteuid()) +
                             " | FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00 | ",
                         0),
              0u)
        << diag;
    EXPECT_EQ(diag.find('\n'), diag.size() - 1);

    EXPECT_EQ(daemon.request("SET"), "ERROR invalid_percent\n");
    EXPECT_EQ(daemon.request("SET fifty"), "ERROR invalid_percent\n");
    EXPECT_EQ(daemon.request("ping"), "ERROR unknown_command\n");
    EXPECT_EQ(daemon.request("STATUS\r\nDIAG"), "ERROR unknown_command\n");

    EXPECT_EQ(daemon.request("SET 5e1"),
              "OK fan_power=50% fans=2 targets=3000,3300rpm mode=manual\n");
    EXPECT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
}

TEST(DaemonReplies, FanCommandsWithoutAnSmc) {
    // A machine file that does not parse makes every open fail.
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    TempDir files;
    options.env = {"TARNWICK_SMC_SIM=" + files.write("broken", "this is not a machine\n")};
    RunningDaemon daemon(options);
    for (const char* request : {"STATUS", "DIAG", "SET 50", "SET fifty", "AUTO", "ping"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(daemon.request(request), "ERROR smc_unavailable\n");
    }
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
}

TEST(DaemonReplies, PerformanceModeLowersAndRestoresARealProcess) {
    RunningDaemon daemon;
    BackgroundProcess sleeper("/bin/sleep", {"60"});
    const std::string pid = std::to_string(sleeper.pid());
    ASSERT_EQ(niceOf(sleeper.pid()), 0);

    // Unreadable pieces of the id list are skipped.
    EXPECT_EQ(daemon.request("PERF ON x," + pid + ",,"), "OK perf_on lowered=1 pids=" + pid + "\n");
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    EXPECT_EQ(daemon.request("PERF OFF"), "OK perf_off restored=1\n");
    EXPECT_EQ(niceOf(sleeper.pid()), 0);

    // PERF ON alone still runs, with no processes to lower.
    EXPECT_EQ(daemon.request("PERF ON"), "OK perf_on lowered=0 pids=\n");
}

TEST(DaemonReplies, PerformanceStateOutlivesADaemonRestart) {
    TempDir state;
    RunningDaemon::Options options;
    options.env = {"TARNWICK_PERF_STATE=" + state.file("perf")};
    BackgroundProcess sleeper("/bin/sleep", {"60"});
    const std::string pid = std::to_string(sleeper.pid());
    {
        RunningDaemon first(options);
        EXPECT_EQ(first.request("PERF ON " + pid), "OK perf_on lowered=1 pids=" + pid + "\n");
        first.process().stop();
    }
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    RunningDaemon second(options);
    EXPECT_EQ(second.request("PERF OFF"), "OK perf_off restored=1\n");
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
}

}  // namespace
}  // namespace fanhelper::testing
