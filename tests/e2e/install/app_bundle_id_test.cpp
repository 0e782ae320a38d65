// --app-bundle-id: the companion apps the job names, so that System Settings
// shows the daemon under them in Login Items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/daemon_plist.h"
#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

const std::vector<std::string> kBadIdArguments[] = {
    {"--app-bundle-id"},                                          // no value
    {"--app-bundle-id", "com.example.Fan App"},                   // a blank
    {"--app-bundle-id", "com.example.", "--app-bundle-id", "x"},  // empty last part
    {"--app-bundle-id", "--allowed-uid", "501"},                  // an option for a value
};

TEST(PrintDaemonPlist, NamesEveryAppGivenAndRefusesABadId) {
    const struct {
        std::vector<std::string> arguments;
        uint32_t uid;
        std::vector<std::string> ids;
    } cases[] = {
        {{"--print-daemon-plist"}, 501, {}},
        {{"--print-daemon-plist", "--app-bundle-id", "com.example.FanApp"},
         501,
         {"com.example.FanApp"}},
        {{"--print-daemon-plist", "--app-bundle-id", "com.example.FanApp", "--allowed-uid", "600",
          "--app-bundle-id", "com.example.FanApp-Helper"},
         600,
         {"com.example.FanApp", "com.example.FanApp-Helper"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ProcessResult result = runHelper(c.arguments);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.out, daemonPlist(c.uid, c.ids) + "\n");
        EXPECT_EQ(result.err, "");
    }
    for (const std::vector<std::string>& bad : kBadIdArguments) {
        std::vector<std::string> arguments{"--print-daemon-plist"};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessResult result = runHelper(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "ERROR invalid_app_bundle_id\n");
        EXPECT_EQ(result.err, "ERROR invalid_app_bundle_id\n");
    }
}

class AppBundleId : public RootTest {};

TEST_F(AppBundleId, TheInstalledJobNamesTheApps) {
    ProcessResult result =
        helper({"--install-daemon", "--app-bundle-id", "com.example.FanApp", "--allowed-uid", "501",
                "--app-bundle-id", "com.example.FanApp-Helper"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)),
              daemonPlist(501, {"com.example.FanApp", "com.example.FanApp-Helper"}));
    EXPECT_EQ(ask("PING").reply, "OK tarnwick-fan-daemon v2");
}

TEST_F(AppBundleId, ABadIdIsRefusedBeforeAnythingIsTouched) {
    for (const std::vector<std::string>& bad : kBadIdArguments) {
        std::vector<std::string> arguments{"--install-daemon", "--allowed-uid", "501"};
        arguments.insert(arguments.end(), bad.begin(), bad.end());
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessResult result = helper(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "ERROR invalid_app_bundle_id\n");
        EXPECT_EQ(result.err, "ERROR invalid_app_bundle_id\n");
    }
    // The uid is judged first, and root before both.
    ProcessResult badUid =
        helper({"--install-daemon", "--allowed-uid", "x", "--app-bundle-id", "a b"});
    EXPECT_EQ(badUid.exitStatus, 64);
    EXPECT_EQ(badUid.out, "ERROR invalid_allowed_uid\n");
    ProcessOptions normalUser;
    normalUser.uid = kNormalUid;
    ProcessResult notRoot =
        helper({"--install-daemon", "--allowed-uid", "501", "--app-bundle-id", "a b"}, normalUser);
    EXPECT_EQ(notRoot.exitStatus, 4);
    EXPECT_EQ(notRoot.out, "ERROR root_required\n");

    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_EQ(entries("/Library/LaunchDaemons"), std::vector<std::string>{});
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fanhelper::testing
