// --allowed-team-id on the installer: the job's daemon pins its clients.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/daemon_plist.h"
#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

class TeamId : public RootTest {};

// The first case leaves out the option's value. The second has ten characters like the accepted
// ABCDE12345, but one of them is a hyphen, so a check of the length alone would let it through.
TEST_F(TeamId, AWrongIdIsRefusedBeforeAnythingIsTouched) {
    const std::vector<std::string> cases[] = {
        {"--install-daemon", "--allowed-uid", "501", "--allowed-team-id"},
        {"--install-daemon", "--allowed-uid", "501", "--allowed-team-id", "ABCDE-1234"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessResult result = helper(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "ERROR invalid_allowed_team_id\n");
        EXPECT_EQ(result.err, "ERROR invalid_allowed_team_id\n");
    }
    // The fixture does not create this folder, so finding it would mean that an install had begun.
    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

TEST_F(TeamId, TheJobsDaemonServesRootAndNamesTheTeamsInItsLog) {
    ProcessResult result =
        helper({"--install-daemon", "--allowed-uid", "501", "--allowed-team-id", "ABCDE12345"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out,
              "OK daemon_installed label=com.tarnwick.fanhelper "
              "socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=501\n");
    EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)),
              daemonPlist(501, {}, {"ABCDE12345"}));
    // The request comes from the test process, which runs as root or the fixture would have
    // skipped the test. That is why it gets an answer although the job allows uid 501 and pins a
    // team.
    EXPECT_EQ(ask("PING").reply, "OK tarnwick-fan-daemon v2");
    // Searched for as a part of the log, so other lines around it do no harm.
    EXPECT_NE(root()
                  .read(std::string(InstalledDaemon::logPath))
                  .find("tarnwick-fanhelper daemon: allowed_team_ids=ABCDE12345: no code "
                        "signatures on this system, every peer but root is refused\n"),
              std::string::npos);
}

}  // namespace
}  // namespace fanhelper::testing
