// Every reply of the protocol, from the real daemon over its socket.
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/process_nice.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// Compared whole, so the order of the words counts as much as their presence. It has no line feed;
// the tests that use it add one, as the daemon does on the socket. The session test of the example
// client spells the same list out again, so a new word has to go into both.
const std::string kCapabilities =
    "OK PING PERF LOWPOWER STATUS DIAG SET AUTO CAPABILITIES SENSORS STATUSJSON SENSORSJSON "
    "SETFAN SETRPM AUTOFAN HELD CURVE CURVES SESSION WATCH GUARD PROFILE HISTORY EVENTS";

// One daemon answers the whole table in order. The requests cover blank lines, extra words and bad
// arguments, and none of them needs a fan or a sensor to be answered.
TEST(DaemonReplies, RequestsAnsweredWithoutTheSmc) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    struct Case {
        std::string request;
        std::string reply;
    };
    // Requests and replies stand here without their line feed; the loop adds the reply's. The
    // pairs show how a line is split: blanks before the word and words after PING are ignored, and
    // arguments are case-sensitive, so "PERF off" is refused while "PERF OFF" runs.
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
        {"CAPABILITIES", kCapabilities},
        {"HELD", "OK held=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(daemon.request(c.request), c.reply + "\n");
    }
}

TEST(DaemonReplies, LowPowerReportsThatPmsetCannotStartHere) {
    FANHELPER_REQUIRE_ROOT();
    // An assertion and not a skip: where pmset exists the test fails here, before a daemon is
    // started that could switch the machine's real power mode.
    ASSERT_NE(access("/usr/bin/pmset", F_OK), 0) << "this case needs a machine without pmset";
    RunningDaemon daemon;
    // The switch is still attempted, in either direction.
    for (const char* request : {"LOWPOWER 1", "LOWPOWER 0", "LOWPOWER 1 0"}) {
        SCOPED_TRACE(request);
        // The reply carries the system's text for a missing file after the path, which shows that
        // the daemon got as far as starting the program. The third request gets it too, so a word
        // after the 0 or 1 is not an argument error.
        EXPECT_EQ(daemon.request(request),
                  "ERROR lowpower_failed /usr/bin/pmset: No such file or directory\n");
    }
}

// The reports come first because they expect the untouched machine; SET changes modes and targets,
// so it has to follow them.
TEST(DaemonReplies, FanCommandsOnTheSimulatedMachine) {
    FANHELPER_REQUIRE_ROOT();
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
    // rfind with position 0 can match at the start alone, so this tests a prefix and leaves the
    // rest of the report free. The uid is the test's own, since the daemon is its child and runs
    // as the same user.
    EXPECT_EQ(diag.rfind("OK device=Mac14,6 fans=2 uid=" + std::to_string(geteuid()) +
                             " | FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00 | ",
                         0),
              0u)
        << diag;
    // The first line feed is also the last character, so the report is a single line. For an empty
    // reply both sides would be npos and agree, but the prefix check above fails on that one.
    EXPECT_EQ(diag.find('\n'), diag.size() - 1);

    EXPECT_EQ(daemon.request("SET"), "ERROR invalid_percent\n");
    EXPECT_EQ(daemon.request("SET fifty"), "ERROR invalid_percent\n");
    EXPECT_EQ(daemon.request("ping"), "ERROR unknown_command\n");
    // A request is its first line: CR LF ends it as a line feed does.
    EXPECT_EQ(daemon.request("STATUS\r\nDIAG"), status);

    // The percentage is read as a floating-point number, so 5e1 is 50. A target is min + percent *
    // (max - min): 1200 + 0.5 * 3600 = 3000 for fan 0 and 1400 + 0.5 * 3800 = 3300 for fan 1.
    EXPECT_EQ(daemon.request("SET 5e1"),
              "OK fan_power=50% fans=2 targets=3000,3300rpm mode=manual\n");
    EXPECT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
}

TEST(DaemonReplies, FanCommandsWithoutAnSmc) {
    FANHELPER_REQUIRE_ROOT();
    // A machine file that does not parse makes every open fail.
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    // Declared before the daemon and so destroyed after it: the machine file is there for as long
    // as the daemon runs.
    TempDir files;
    options.env = {"TARNWICK_SMC_SIM=" + files.write("broken", "this is not a machine\n")};
    RunningDaemon daemon(options);
    // The SMC is opened before the request is judged. "SET fifty" and "ping" get invalid_percent
    // and unknown_command on a working machine, but here they get the same answer as a well-formed
    // STATUS.
    for (const char* request :
         {"STATUS", "DIAG", "SET 50", "SET fifty", "AUTO", "ping", "SENSORS", "SENSORSJSON",
          "STATUSJSON", "SETFAN 0 50", "SETRPM x", "AUTOFAN 0"}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(daemon.request(request), "ERROR smc_unavailable\n");
    }
    // The failed opens leave the daemon serving, and these three words are answered without the
    // SMC.
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");
    EXPECT_EQ(daemon.request("CAPABILITIES"), kCapabilities + "\n");
    EXPECT_EQ(daemon.request("HELD"), "OK held=0\n");
}

// Prints `rpm` as the target too, so it fits a fan whose measured speed equals its target, as on
// the default simulated machine right after a set. fanLine(1, 3300, 1400, 5200, 1) gives "fan1:
// rpm=3300 min=1400 max=5200 mode=1 target=3300 mode_key=F1md target_key=F1Tg".
std::string fanLine(int index, int rpm, int min, int max, int mode) {
    const std::string n = std::to_string(index);
    return "fan" + n + ": rpm=" + std::to_string(rpm) + " min=" + std::to_string(min) +
           " max=" + std::to_string(max) + " mode=" + std::to_string(mode) +
           " target=" + std::to_string(rpm) + " mode_key=F" + n + "md target_key=F" + n + "Tg";
}

std::string statusReply(const std::string& fan0, const std::string& fan1, int ftst) {
    return "OK fans=2 device=Mac14,6 | " + fan0 + " | " + fan1 + " | ftst=" + std::to_string(ftst) +
           "\n";
}

// Each STATUS is compared whole, so the fan that was not named is checked along with the one that
// was. The steps build on one another: fan 1 goes manual, then fan 0, then they go back in the
// same order.
TEST(DaemonReplies, OneFanWordsDriveOnlyTheirFan) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    EXPECT_EQ(daemon.request("SETFAN 1 50"),
              "OK fan_power=50% fans=1 targets=3300rpm mode=manual fan=1\n");
    // Fan 1 is at 1400 + 0.5 * 3800 = 3300 while fan 0 keeps its 1800 and mode 0. One manual fan
    // is enough to set Ftst.
    EXPECT_EQ(daemon.request("STATUS"),
              statusReply(fanLine(0, 1800, 1200, 4800, 0), fanLine(1, 3300, 1400, 5200, 1), 1));
    // Refused requests touch nothing.
    EXPECT_EQ(daemon.request("SETFAN 2 50"), "ERROR no_such_fan fan=2\n");
    EXPECT_EQ(daemon.request("SETRPM 0 fast"), "ERROR invalid_rpm\n");
    // A word that is no number is invalid_fan; a readable number past the last fan, like the 2
    // above where the fans are 0 and 1, is no_such_fan.
    EXPECT_EQ(daemon.request("AUTOFAN first"), "ERROR invalid_fan\n");
    EXPECT_EQ(daemon.request("SETRPM 0 2500"),
              "OK fan_rpm=2500 fans=1 targets=2500rpm mode=manual fan=0\n");

    // Ftst stays set while another fan is still manual.
    EXPECT_EQ(daemon.request("AUTOFAN 1"), "OK fan=1 mode=automatic\n");
    // Going back to automatic changes fan 1's mode but not its target, which still reads 3300.
    EXPECT_EQ(daemon.request("STATUS"),
              statusReply(fanLine(0, 2500, 1200, 4800, 1), fanLine(1, 3300, 1400, 5200, 0), 1));
    EXPECT_EQ(daemon.request("AUTOFAN 0"), "OK fan=0 mode=automatic\n");
    // With fan 0 the last manual fan is gone, and Ftst is cleared with it.
    EXPECT_EQ(daemon.request("STATUS"),
              statusReply(fanLine(0, 2500, 1200, 4800, 0), fanLine(1, 3300, 1400, 5200, 0), 0));
}

// On a machine without mode keys the one-fan words set and clear only their
// fan's bit of FS!; bit 15 stands for whatever else the mask holds.
TEST(DaemonReplies, OneFanWordsOnTheBitmaskMachineKeepTheOtherBits) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    std::string machine =
        readFileText(sourceDir() + "/examples/machines/intel-fs-bitmask.machine").value_or("");
    const std::string cleared = "bytes=0000";
    // Catches both an example file that could not be read, which value_or turned into an empty
    // string, and one whose mask is written differently. Without it the replace below would throw
    // on npos.
    ASSERT_NE(machine.find(cleared), std::string::npos);
    daemon.dir().write("machine",
                       machine.replace(machine.find(cleared), cleared.size(), "bytes=8000"));
    // Reads the mask from the machine file, since STATUS shows the modes derived from it but not
    // its other bits. The result is the key's line from its name up to, and without, the line
    // feed.
    auto mask = [&] {
        const std::string text = daemon.dir().read("machine");
        const size_t at = text.find("key \"FS! \"");
        return text.substr(at, text.find('\n', at) - at);
    };
    const std::string maskLine = "key \"FS! \" type=ui16   size=2 attr=0xd4 bytes=";

    EXPECT_EQ(daemon.request("SETFAN 1 50"),
              "OK fan_power=50% fans=1 targets=1200rpm mode=manual fan=1\n");
    EXPECT_EQ(daemon.request("SETRPM 0 2000"),
              "OK fan_rpm=2000 fans=1 targets=2000rpm mode=manual fan=0\n");
    // Fan n owns bit n: 0x8000 with bit 1 from SETFAN 1 and bit 0 from SETRPM 0 is 0x8003.
    EXPECT_EQ(mask(), maskLine + "8003");
    EXPECT_EQ(daemon.request("AUTOFAN 0"), "OK fan=0 mode=automatic\n");
    // The mask is now 0x8002, which reads as mode 0 for fan 0 and mode 1 for fan 1. Both name FS!
    // as their mode key, and a machine without Ftst reports it as absent instead of 0.
    EXPECT_EQ(daemon.request("STATUS"),
              "OK fans=2 device=MacPro7,1 | "
              "fan0: rpm=2000 min=1200 max=2700 mode=0 target=2000 mode_key=FS! target_key=F0Tg | "
              "fan1: rpm=1200 min=500 max=1900 mode=1 target=1200 mode_key=FS! target_key=F1Tg | "
              "ftst=absent\n");
    EXPECT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
    // AUTO clears the fans' bits and leaves bit 15; a plain write of zero would fail here.
    EXPECT_EQ(mask(), maskLine + "8000");
}

// The one-fan words answer a machine without fans as SET and AUTO do, and as
// the command line's --fan does; their arguments are still judged first.
TEST(DaemonReplies, OneFanWordsOnAMachineWithoutFans) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const std::string machine =
        readFileText(sourceDir() + "/examples/machines/fanless.machine").value_or("");
    ASSERT_FALSE(machine.empty());
    daemon.dir().write("machine", machine);
    struct Case {
        std::string request;
        std::string reply;
    };
    // With a well-formed index the answer is no_fan, not the no_such_fan that a two-fan machine
    // gives for an index out of range. The last two rows hold bad arguments, which are reported
    // even though there is no fan to apply them to.
    const Case cases[] = {
        {"SET 50", "ERROR no_fan"},
        {"SETFAN 0 50", "ERROR no_fan"},
        {"SETRPM 0 2000", "ERROR no_fan"},
        {"AUTOFAN 0", "ERROR no_fan"},
        {"AUTO", "ERROR no_fan"},
        {"SETFAN zero 50", "ERROR invalid_fan"},
        {"SETRPM 0 fast", "ERROR invalid_rpm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(daemon.request(c.request), c.reply + "\n");
    }
    // Byte for byte the file that was put in, so none of the refused requests wrote to the
    // machine.
    EXPECT_EQ(daemon.dir().read("machine"), machine);
}

TEST(DaemonReplies, SensorKeysAreFoundOnceAndReadAfreshEachTime) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    // The expected list is cut around Tp01, the one reading that changes during the test. The keys
    // are in byte order, capitals before small letters.
    const std::string sensors =
        "TB1T: celsius=31.0 type='flt ' | TH0x: celsius=36.2 type='flt ' | "
        "TaLP: celsius=34.5 type='flt ' | Te05: celsius=38.5 type='flt ' | "
        "Tg05: celsius=41.0 type='flt ' | Tg0D: celsius=40.5 type='flt ' | ";
    const std::string cores =
        "Tp05: celsius=47.2 type='flt ' | Tp09: celsius=46.0 type='flt ' | "
        "Tp0D: celsius=44.8 type='flt '\n";
    // Six keys before Tp01, Tp01 itself and three after it make 10. This request has to come
    // before the file is edited, because it is the one that walks the key table; a later first
    // look would find Tp00 as well.
    EXPECT_EQ(daemon.request("SENSORS"),
              "OK sensors=10 | " + sensors + "Tp01: celsius=45.5 type='flt ' | " + cores);

    // A core warms, and a key the first walk did not see appears: the kept
    // list is read again, the table is not walked again.
    std::string machine = daemon.dir().read("machine");
    const std::string core = "key Tp01   type=\"flt \" size=4 attr=0x80 value=45.5\n";
    const size_t at = machine.find(core);
    ASSERT_NE(at, std::string::npos);
    machine.replace(at, core.size(),
                    "key Tp01   type=\"flt \" size=4 attr=0x80 value=71\n"
                    "key Tp00   type=\"flt \" size=4 attr=0x80 value=50\n");
    daemon.dir().write("machine", machine);
    EXPECT_EQ(daemon.request("SENSORS"),
              "OK sensors=10 | " + sensors + "Tp01: celsius=71.0 type='flt ' | " + cores);
    // The same reading is 71.0 in the text reply and 71 in JSON, which drops the empty decimal.
    const std::string json = daemon.request("SENSORSJSON");
    EXPECT_NE(json.find(R"({"key":"Tp01","type":"flt ","celsius":71})"), std::string::npos) << json;
    EXPECT_EQ(json.find("Tp00"), std::string::npos) << json;

    const std::string status = daemon.request("STATUSJSON");
    EXPECT_EQ(status.rfind(R"(OK {"device":"Mac14,6","fans":[{"index":0,"rpm":1800,)", 0), 0u)
        << status;
    // The closing brace and line feed are part of the match, so the simulator's path has to be the
    // last member of the object.
    EXPECT_NE(status.find(R"("ftst":0,"simulator":")" + daemon.dir().file("machine") + "\"}\n"),
              std::string::npos)
        << status;
}

// A key whose every exchange failed at the daemon's first look is no sensor
// yet, and no key known not to be one either: it is asked again at each look
// and listed as soon as it reads.
TEST(DaemonReplies, ASensorUnreadableAtTheFirstLookIsListedOnceItReads) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const std::string healthy = daemon.dir().read("machine");
    const std::string core = "key Tp01   type=\"flt \" size=4 attr=0x80 value=45.5\n";
    const size_t at = healthy.find(core);
    ASSERT_NE(at, std::string::npos);
    std::string failing = healthy;
    // core ends with its line feed, so size() - 1 points at it and the new field lands at the end
    // of the key's own line.
    failing.insert(at + core.size() - 1, " call-error=0xe00002bc");
    daemon.dir().write("machine", failing);
    const std::string first = daemon.request("SENSORS");
    // One fewer than the healthy machine's 10: the failing key is left out and the other sensors
    // are still listed.
    EXPECT_EQ(first.rfind("OK sensors=9 | ", 0), 0u) << first;
    EXPECT_EQ(first.find("Tp01"), std::string::npos) << first;

    daemon.dir().write("machine", healthy);
    const std::string second = daemon.request("SENSORS");
    EXPECT_EQ(second.rfind("OK sensors=10 | ", 0), 0u) << second;
    // The late key takes its place in key order, before Tp05, and is not added at the end of the
    // list.
    EXPECT_NE(second.find(" | Tp01: celsius=45.5 type='flt ' | Tp05: "), std::string::npos)
        << second;
    const std::string json = daemon.request("SENSORSJSON");
    EXPECT_NE(json.find(R"({"key":"Tp01","type":"flt ","celsius":45.5},{"key":"Tp05")"),
              std::string::npos)
        << json;
}

// AUTO, as uninstall sends it within its 8 seconds, on fans the system holds
// in mode 3: answered at once, nothing written.
TEST(DaemonReplies, AutoOnFansHeldBySystemWritesNothing) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    TempDir files;
    const std::string text =
        readFileText(sourceDir() + "/examples/machines/apple-silicon-system-mode.machine")
            .value_or("");
    ASSERT_FALSE(text.empty());
    const std::string machine = files.write("machine", text);
    options.env = {"TARNWICK_SMC_SIM=" + machine};
    RunningDaemon daemon(options);
    EXPECT_EQ(daemon.request("AUTO"), "OK fans=automatic\n");
    // Checked against the file itself, since the reply would read the same if the daemon had
    // written the modes again.
    EXPECT_EQ(readFileText(machine), text);
    // Mode 3 is left as it is: AUTO answers that the fans are automatic without bringing them to
    // mode 0.
    EXPECT_EQ(daemon.request("STATUS"),
              "OK fans=2 device=Mac16,5 | "
              "fan0: rpm=1300 min=1300 max=5000 mode=3 target=1300 mode_key=F0md target_key=F0Tg | "
              "fan1: rpm=1300 min=1300 max=5400 mode=3 target=1300 mode_key=F1md target_key=F1Tg | "
              "ftst=0\n");
}

TEST(DaemonReplies, PerformanceModeLowersAndRestoresARealProcess) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    BackgroundProcess sleeper("/bin/sleep", {"60"});
    const std::string pid = std::to_string(sleeper.pid());
    // A child inherits its parent's nice value, so a test run started under nice stops here
    // instead of failing the later checks for 0.
    ASSERT_EQ(niceOf(sleeper.pid()), 0);

    // Unreadable pieces of the id list are skipped.
    EXPECT_EQ(daemon.request("PERF ON x," + pid + ",,"), "OK perf_on lowered=1 pids=" + pid + "\n");
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    EXPECT_EQ(daemon.request("PERF OFF"), "OK perf_off restored=1\n");
    // Back to the value it had before PERF ON. Going from 12 to 0 raises the priority, which takes
    // root.
    EXPECT_EQ(niceOf(sleeper.pid()), 0);

    // PERF ON alone still runs, with no processes to lower.
    EXPECT_EQ(daemon.request("PERF ON"), "OK perf_on lowered=0 pids=\n");
}

// Both daemons get the same state file through the options, and the lowered process outlives the
// first of them. What the second one restores can therefore come only from that file.
TEST(DaemonReplies, PerformanceStateOutlivesADaemonRestart) {
    FANHELPER_REQUIRE_ROOT();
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
    // Stopping the daemon does not restore the process; it stays lowered until some daemon is sent
    // PERF OFF.
    EXPECT_EQ(niceOf(sleeper.pid()), 12);
    RunningDaemon second(options);
    EXPECT_EQ(second.request("PERF OFF"), "OK perf_off restored=1\n");
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
}

}  // namespace
}  // namespace fanhelper::testing
