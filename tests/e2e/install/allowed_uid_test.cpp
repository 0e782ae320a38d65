/*
 * Runs the helper's install command with good and bad --allowed-uid values and checks its exit
 * status, its output and what it leaves under the fixture's root. A bad value ends with 64, a
 * caller who is not root with 4, and both print the same error line on stdout and stderr. The
 * refusal tests look for leftovers once, after their loops, so a trace left by any of their cases
 * fails them. The accepting test instead reads the property list back after each install.
 */
#include <gtest/gtest.h>

#include "install/daemon_plist.h"
#include "tests/e2e/install/root_fixture.h"

namespace fanhelper::testing {
namespace {

class AllowedUid : public RootTest {};

TEST_F(AllowedUid, UnparsableOrMisplacedValuesAreRefusedBeforeAnythingIsTouched) {
    // The bounds are those of an unsigned 32-bit number: 4294967296 is 2^32, one past the largest.
    // In the last case a parser that skipped the bad "x" or let the later option win would install
    // 501 instead of refusing.
    const std::vector<std::string> cases[] = {
        {"--install-daemon"},                                                // no option at all
        {"--install-daemon", "--allowed-uid"},                               // option given last
        {"--install-daemon", "--allowed-uid", ""},                           // empty value
        {"--install-daemon", "--allowed-uid", "5 01"},                       // blank inside
        {"--install-daemon", "--allowed-uid", " 501"},                       // leading blank
        {"--install-daemon", "--allowed-uid", "50a"},                        // letter
        {"--install-daemon", "--allowed-uid", "-1"},                         // negative
        {"--install-daemon", "--allowed-uid", "4294967296"},                 // above 32 bits
        {"--install-daemon", "--allowed-uid", "+-1"},                        // two signs
        {"--install-daemon", "--allowed-uid=501"},                           // joined form
        {"--install-daemon", "--allowed-uid", "x", "--allowed-uid", "501"},  // first one counts
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessResult result = helper(arguments);
        EXPECT_EQ(result.exitStatus, 64);
        EXPECT_EQ(result.out, "ERROR invalid_allowed_uid\n");
        EXPECT_EQ(result.err, "ERROR invalid_allowed_uid\n");
    }
    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));
    // This directory is listed rather than tested for existence: it may be there, but no property
    // list may have been put in it.
    EXPECT_EQ(entries("/Library/LaunchDaemons"), std::vector<std::string>{});
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

TEST_F(AllowedUid, AcceptedValuesInstallThatUid) {
    struct Case {
        std::vector<std::string> arguments;
        // Unsigned and 32 bits wide, so that 4294967295 fits and prints without a sign in the
        // expected reply.
        uint32_t uid;
    };
    // A single sign is allowed as long as the value stays in range, so "-0" gives 0 while "-1" is
    // refused above. With the option repeated, 600 is installed and 700 ignored.
    const Case cases[] = {
        {{"--install-daemon", "--allowed-uid", "+501"}, 501},                         // plus sign
        {{"--install-daemon", "--allowed-uid", "0"}, 0},                              // root
        {{"--install-daemon", "--allowed-uid", "-0"}, 0},                             // minus zero
        {{"--install-daemon", "--allowed-uid", "4294967295"}, 4294967295},            // largest
        {{"--install-daemon", "--allowed-uid", "600", "--allowed-uid", "700"}, 600},  // first
    };
    // Nothing is uninstalled between the cases, so each install after the first also has to
    // replace the property list of the one before, for example 501 by 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ProcessResult result = helper(c.arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out,
                  "OK daemon_installed label=com.tarnwick.fanhelper "
                  "socket=/var/run/com.tarnwick.fanhelper.sock allowed_uid=" +
                      std::to_string(c.uid) + "\n");
        // Compares the whole file, so a uid that is right in the reply but wrong on disk fails
        // here.
        EXPECT_EQ(root().read(std::string(InstalledDaemon::plistPath)), daemonPlist(c.uid));
    }
}

TEST_F(AllowedUid, ANormalUserIsRefusedFirstWhateverTheArguments) {
    // As root, the first two would end with 64 and invalid_allowed_uid; status 4 for them here
    // shows that the caller is checked before the arguments are parsed.
    const std::vector<std::string> cases[] = {
        {"--install-daemon", "--allowed-uid", "50a"},  // bad uid: the root check wins
        {"--install-daemon"},                          // no uid at all
        {"--install-daemon", "--allowed-uid", "501"},  // valid request
        {"--uninstall-daemon"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        ProcessOptions options;
        options.uid = kNormalUid;
        ProcessResult result = helper(arguments, options);
        EXPECT_EQ(result.exitStatus, 4);
        EXPECT_EQ(result.out, "ERROR root_required\n");
        EXPECT_EQ(result.err, "ERROR root_required\n");
    }
    // Covers the valid request too, which as root would have installed the daemon.
    EXPECT_FALSE(root().exists("/Library/PrivilegedHelperTools"));
    EXPECT_EQ(launchctlCalls(), std::vector<std::string>{});
}

}  // namespace
}  // namespace fanhelper::testing
