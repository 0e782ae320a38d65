// A daemon pinned to a developer team: the peer check beyond the user id.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "install/daemon_plist.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

// Ends at "pid=" because the number after it differs from run to run; the test finds and counts
// refusals by this fixed part.
constexpr const char* kRefusedPrefix = "tarnwick-fanhelper daemon: peer refused pid=";

TEST(TeamPin, AnUnsignedPeerOfTheAllowedUserIsClosedUnansweredAndLoggedRootStillServed) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon::Options options;
    // The peer's own uid is the allowed one, so it passes the user check and only the team
    // requirement is left to refuse it.
    options.arguments = {"--allowed-uid", std::to_string(kNormalUid), "--allowed-team-id",
                         "ABCDE12345"};
    RunningDaemon daemon(options);
    ProcessOptions normalUser;
    normalUser.uid = kNormalUid;

    // Twice from the same executable within a minute: one log line.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ProcessResult refused =
            runProcess(clientBinary(), {"--socket", daemon.socketPath(), "PING"}, normalUser);
        // Status 2 with nothing on stdout is how the client shows a connection closed without a
        // reply; an ERROR line from the daemon would appear in `out`.
        EXPECT_EQ(refused.exitStatus, 2) << refused.err;
        EXPECT_EQ(refused.out, "");
    }
    // Sent from the test process itself, which runs as root, to the same daemon that has just
    // refused the normal user.
    EXPECT_EQ(daemon.request("PING"), "OK tarnwick-fan-daemon v2\n");

    const std::string log = daemon.process().stderrText();
    EXPECT_TRUE(log.starts_with("tarnwick-fanhelper v2 ready socket=" + daemon.socketPath() +
                                " allowed_uid=" + std::to_string(kNormalUid) +
                                "\ntarnwick-fanhelper daemon: allowed_team_ids=ABCDE12345: "))
        << log;
    const size_t refusal = log.find(kRefusedPrefix);
    // Fatal, because npos + 1 wraps to 0 and the searches below would then start from the
    // beginning of the log.
    ASSERT_NE(refusal, std::string::npos) << log;
    EXPECT_EQ(log.find(kRefusedPrefix, refusal + 1), std::string::npos) << log;
    // Searching from the refusal ties the path to it, and the line feed makes the path end its
    // line.
    EXPECT_NE(log.find(" path=" + clientBinary() + "\n", refusal), std::string::npos) << log;
}

TEST(TeamPin, AWrongTeamIdIsAUsageErrorBeforeTheDaemonStartsARightOneGoesIntoThePlist) {
    TempDir dir;
    // In turn: lower-case letters, no value, nine characters instead of ten, and five well-formed
    // ids, where it is the number of them that is refused.
    const std::vector<std::string> cases[] = {
        {"--daemon", "--socket", dir.file("s"), "--allowed-team-id", "abcde12345"},
        {"--daemon", "--socket", dir.file("s"), "--allowed-team-id"},
        {"--print-daemon-plist", "--allowed-team-id", "ABCDE1234"},
        {"--print-daemon-plist", "--allowed-team-id", "AAAAAAAAA1", "--allowed-team-id",
         "AAAAAAAAA2", "--allowed-team-id", "AAAAAAAAA3", "--allowed-team-id", "AAAAAAAAA4",
         "--allowed-team-id", "AAAAAAAAA5"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessOptions options;
        // A daemon that accepted its arguments would keep running, so the limit turns that into a
        // failure instead of a hang.
        options.timeoutSeconds = 10;
        const ProcessResult result = runHelper(arguments, options);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "ERROR invalid_allowed_team_id\n");
        EXPECT_EQ(result.err, "ERROR invalid_allowed_team_id\n");
    }
    // The first two cases name this socket path; its absence shows that neither got as far as
    // binding it.
    EXPECT_NE(access(dir.file("s").c_str(), F_OK), 0);

    const ProcessResult plist = runHelper({"--print-daemon-plist", "--allowed-team-id",
                                           "ABCDE12345", "--allowed-team-id", "ZYXWV98765"});
    EXPECT_EQ(plist.exitStatus, 0) << plist.err;
    // Both ids appear in the order given, and the uid is 501 although no --allowed-uid was passed.
    EXPECT_EQ(plist.out, daemonPlist(501, {}, {"ABCDE12345", "ZYXWV98765"}) + "\n");
}

}  // namespace
}  // namespace fanhelper::testing
