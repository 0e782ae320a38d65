// The command line's `profile` and `curve` as the daemon's clients: usage
// errors before any connection, no daemon and a refused user told as `held`
// tells them, and a real daemon's replies printed with their exit statuses.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

using Words = std::vector<std::string>;

// Takes the words by value, so the caller's table row stays as it is and the option trails the
// command's own words.
Words withSocket(Words words, const std::string& socket) {
    words.push_back("--socket");
    words.push_back(socket);
    return words;
}

TEST(CliProfiles, BadWordsAreUsageErrorsBeforeAnyConnection) {
    TempDir dir;
    // Nothing listens at this path. A command that tried to connect would end with status 69, as
    // the next test shows, so 64 proves that the words were judged first.
    const std::string socket = dir.file("none.sock");
    const std::string profileUsage =
        "Usage: tarnwick-fanhelper profile save|set|use|list|show|delete|boot|power [WORDS...] "
        "[--socket PATH]\n";
    const std::string curveUsage =
        "Usage: tarnwick-fanhelper curve <FAN|all> <SENSORS> <POINTS> [OPTIONS...] [--socket "
        "PATH]\n";
    const struct {
        Words words;
        const std::string& usage;
    } cases[] = {
        {{"profile"}, profileUsage},
        {{"profile", "LIST"}, profileUsage},
        {{"profile", "frob"}, profileUsage},
        // A word never carries a second request into the line.
        {{"profile", "show", "a\nAUTO"}, profileUsage},
        {{"profile", "set", "a", "0", "4 0"}, profileUsage},
        {{"curve"}, curveUsage},
        {{"curve", "0", "TC0P"}, curveUsage},
        {{"curve", "0", "TC0P", "40:0,80:100\rAUTO"}, curveUsage},
    };
    // The error text is compared in full, so each row also shows that `profile` and `curve` answer
    // with their own usage and nothing more. A failed status shows only the row's word count.
    for (const auto& each : cases) {
        const ProcessResult result = runHelper(withSocket(each.words, socket));
        EXPECT_EQ(result.exitStatus, 64) << each.words.size();
        EXPECT_EQ(result.err, each.usage);
    }
}

TEST(CliProfiles, NoDaemonAndARefusedUserAreToldAsForHeld) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;  // admits root alone
    TempDir dir;
    const std::string none = dir.file("none.sock");
    // The normal user needs write access to the socket and search access to its folder to connect
    // at all. Without both changes the file system would turn the command away before the daemon
    // could refuse it.
    ASSERT_EQ(::chmod(daemon.socketPath().c_str(), 0666), 0);
    ASSERT_EQ(::chmod(daemon.dir().path().c_str(), 0755), 0);
    ProcessOptions asNobody;
    asNobody.uid = kNormalUid;
    for (const Words& words :
         {Words{"profile", "list"}, Words{"curve", "0", "TC0P", "40:0,80:100"}}) {
        // The hint has to name the uid that ran the command, kNormalUid, although the test itself
        // runs as root.
        ProcessResult result = runHelper(withSocket(words, none), asNobody);
        EXPECT_EQ(result.exitStatus, 69);
        EXPECT_EQ(result.err, "ERROR daemon_unavailable socket=" + none +
                                  " hint=install it with: sudo tarnwick-fanhelper "
                                  "--install-daemon --allowed-uid " +
                                  std::to_string(kNormalUid) + "\n");
        // The status is 69 again, so only the error text tells a refusal from a missing daemon.
        result = runHelper(withSocket(words, daemon.socketPath()), asNobody);
        EXPECT_EQ(result.exitStatus, 69);
        EXPECT_EQ(result.err, "ERROR daemon_refused socket=" + daemon.socketPath() +
                                  " hint=the daemon admits another user; install it for this "
                                  "one with: sudo tarnwick-fanhelper --install-daemon "
                                  "--allowed-uid " +
                                  std::to_string(kNormalUid) + "\n");
    }
    // Asked as root, who is admitted. An accepted `curve` would have left a profile named cli, as
    // the next test shows, so an empty list proves that the refused one changed nothing.
    EXPECT_EQ(daemon.request("PROFILE LIST"),
              "OK profiles=0 active=none boot=none ac=none battery=none\n");
}

TEST(CliProfiles, ARealDaemonsRepliesArePrintedAndTheCurveOutlivesTheCommand) {
    FANHELPER_REQUIRE_ROOT();
    // Declared before the daemon and so destroyed after it, because the machine file the daemon
    // works on lives in this folder.
    TempDir files;
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    options.env = {"TARNWICK_SMC_SIM=" + files.write("machine", exampleMachine("intel-2fan"))};
    RunningDaemon daemon(options);
    // The rows run in order against one daemon and build on each other: `quiet` from the first is
    // shown, given to ac and listed at the end. An OK reply exits with 0, an ERROR reply with 3.
    // The curve row prints two lines, one for the saved profile cli and one for its application,
    // which is why the last row lists cli as active.
    const struct {
        Words words;
        int status;
        std::string out;
    } steps[] = {
        {{"profile", "set", "quiet", "0", "40"}, 0, "OK profile=quiet fan0=40%\n"},
        {{"profile", "show", "quiet"}, 0, "OK profile=quiet fan0=40%\n"},
        {{"profile", "use", "nope"}, 3, "ERROR no_such_profile name=nope\n"},
        {{"profile", "delete", "Nope"}, 3, "ERROR invalid_profile_name\n"},
        {{"profile", "power", "ac=quiet"}, 0, "OK ac=quiet battery=none\n"},
        {{"curve", "9", "TC0P", "40:0,80:100"}, 3, "ERROR no_such_fan fan=9\n"},
        {{"curve", "1", "TC0P", "40:0,80:100", "limit=90"},
         0,
         "OK profile=cli fan1=curve/sensors=TC0P/points=40:0,80:100/hysteresis=4/limit=90\n"
         "OK profile=cli applied=1\n"},
        {{"profile", "list"},
         0,
         "OK profiles=2 active=cli boot=none ac=quiet battery=none | cli: "
         "fan1=curve/sensors=TC0P/points=40:0,80:100/hysteresis=4/limit=90 | quiet: fan0=40%\n"},
    };
    for (const auto& step : steps) {
        const ProcessResult result = runHelper(withSocket(step.words, daemon.socketPath()));
        EXPECT_EQ(result.exitStatus, step.status) << step.words[1];
        // The daemon's ERROR replies are expected on standard output like its OK ones, whereas the
        // errors of the tests above, told by the command itself, go to standard error.
        EXPECT_EQ(result.out, step.out) << step.words[1];
    }
    // The command that set the curve has exited by now, so the fan is held by the daemon on behalf
    // of the profile. The text shown on failure comes from a fresh request and may differ from the
    // last reply compared.
    EXPECT_TRUE(eventually(
        [&] {
            return daemon.request("HELD") ==
                   "OK held=1 | fan1: setting=curve reasserted=0 owner=profile:cli\n";
        },
        10))
        << daemon.request("HELD");
}

}  // namespace
}  // namespace fanhelper::testing
