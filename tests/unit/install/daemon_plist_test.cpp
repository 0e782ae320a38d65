/*
 * Checks the launchd job definition that daemonPlist builds from a uid, the app bundle ids and the
 * team ids. Most of the checks compare bytes with expectedPlist, which spells out the whole text
 * and leaves two places to fill: the uid and an optional entry at the end of the dictionary. The
 * last test hands the text to Python's plistlib instead and compares the values it reads. A change
 * to the job definition therefore has to be made in both expectations, the XML text and the JSON
 * line.
 */
#include "install/daemon_plist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace fanhelper {
namespace {

using testing::runProcess;

// `associated` is the text of the AssociatedBundleIdentifiers entry, when
// there is one.
std::string expectedPlist(const std::string& uid, const std::string& associated = "") {
    // The associated text goes in right before the closing dict tag, so it must bring its own
    // indentation and final newline; when it is empty the dictionary closes straight after the log
    // paths. The text ends at the plist tag with no newline.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "    <key>Label</key>\n"
           "    <string>com.tarnwick.fanhelper</string>\n"
           "    <key>ProgramArguments</key>\n"
           "    <array>\n"
           "        <string>/Library/PrivilegedHelperTools/com.tarnwick.fanhelper</string>\n"
           "        <string>--daemon</string>\n"
           "        <string>--socket</string>\n"
           "        <string>/var/run/com.tarnwick.fanhelper.sock</string>\n"
           "        <string>--allowed-uid</string>\n"
           "        <string>" +
           uid +
           "</string>\n"
           "    </array>\n"
           "    <key>RunAtLoad</key>\n"
           "    <true/>\n"
           "    <key>KeepAlive</key>\n"
           "    <true/>\n"
           "    <key>ThrottleInterval</key>\n"
           "    <integer>5</integer>\n"
           "    <key>ExitTimeOut</key>\n"
           "    <integer>90</integer>\n"
           "    <key>StandardOutPath</key>\n"
           "    <string>/var/log/tarnwick-fanhelper.log</string>\n"
           "    <key>StandardErrorPath</key>\n"
           "    <string>/var/log/tarnwick-fanhelper.log</string>\n" +
           associated +
           "</dict>\n"
           "</plist>";
}

// 4294967295 is 2^32 - 1. Passed through a signed 32-bit integer it would print as -1, and with
// digit grouping it would gain separators; either would give the daemon a different argument.
TEST(DaemonPlist, ExactBytesForTheWholeUidRange) {
    struct Case {
        uint32_t uid;
        const char* decimal;
    };
    const Case cases[] = {
        {501, "501"},                // the usual first user of a Mac
        {0, "0"},                    // root is a valid allowed user
        {4294967295, "4294967295"},  // largest uid, no sign or grouping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decimal);
        std::string text = daemonPlist(c.uid);
        EXPECT_EQ(text, expectedPlist(c.decimal));
        EXPECT_FALSE(text.ends_with("\n"));
        // The comparison above would accept a trailing blank that had been put into both texts, so
        // this looks for one without relying on expectedPlist.
        EXPECT_EQ(text.find(" \n"), std::string::npos) << "trailing blank on a line";
    }
}

// An empty list must leave out the key altogether, not write an empty array. The last row holds
// the five characters XML has predefined entities for, and each must come out as its entity.
TEST(DaemonPlist, AppBundleIdsAreListedInOrderAndEscaped) {
    struct Case {
        const char* name;
        std::vector<std::string> ids;
        std::string associated;
    };
    const Case cases[] = {
        {"none: no entry at all", {}, ""},
        {"one",
         {"com.example.FanApp"},
         "    <key>AssociatedBundleIdentifiers</key>\n"
         "    <array>\n"
         "        <string>com.example.FanApp</string>\n"
         "    </array>\n"},
        {"two, in the order given",
         {"com.example.FanApp", "com.example.FanApp-Helper"},
         "    <key>AssociatedBundleIdentifiers</key>\n"
         "    <array>\n"
         "        <string>com.example.FanApp</string>\n"
         "        <string>com.example.FanApp-Helper</string>\n"
         "    </array>\n"},
        // The command line lets no such id through; the text stays XML even so.
        {"markup escaped",
         {"a&b<c>\"d'"},
         "    <key>AssociatedBundleIdentifiers</key>\n"
         "    <array>\n"
         "        <string>a&amp;b&lt;c&gt;&quot;d&apos;</string>\n"
         "    </array>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The uid stays 501 in each row, so a mismatch points at the associated entry.
        EXPECT_EQ(daemonPlist(501, c.ids), expectedPlist("501", c.associated));
    }
}

// Each team id gets an --allowed-team-id flag of its own. The searched text runs from
// --allowed-uid to the closing array tag without a gap, so it also fails if the order changes or
// another argument follows the last id.
TEST(DaemonPlist, TeamIdsFollowTheAllowedUidInTheDaemonsArguments) {
    const std::string plist = daemonPlist(501, {}, {"ABCDE12345", "ZYXWV98765"});
    EXPECT_NE(plist.find("        <string>--allowed-uid</string>\n"
                         "        <string>501</string>\n"
                         "        <string>--allowed-team-id</string>\n"
                         "        <string>ABCDE12345</string>\n"
                         "        <string>--allowed-team-id</string>\n"
                         "        <string>ZYXWV98765</string>\n"
                         "    </array>\n"),
              std::string::npos)
        << plist;
    // Empty lists must give the same bytes as leaving the arguments out.
    EXPECT_EQ(daemonPlist(501, {}, {}), daemonPlist(501));
}

// A real property-list parser must read the text to the dictionary launchd
// acts on; this catches malformed XML the byte comparison would copy along.
TEST(DaemonPlist, RealPlistParserReadsTheJobDefinition) {
    // Sorting the keys makes the printed line independent of their order in the plist, which is
    // why the expected JSON is alphabetical. Malformed XML makes loads raise, so Python exits with
    // a nonzero status and its traceback lands in the failure message.
    const char* script =
        "import json, plistlib, sys\n"
        "print(json.dumps(plistlib.loads(sys.stdin.buffer.read()), sort_keys=True))\n";
    testing::ProcessOptions options;
    // The id x&y makes the round trip: it is escaped in the XML and must be read back as x&y. The
    // uid must come back as a string, being a program argument, while the two timeouts come back
    // as numbers.
    options.stdinText = daemonPlist(4294967295, {"com.example.FanApp", "x&y"});
    testing::ProcessResult parsed = runProcess("/usr/bin/python3", {"-c", script}, options);
    ASSERT_EQ(parsed.exitStatus, 0) << parsed.err;
    EXPECT_EQ(parsed.out,
              "{\"AssociatedBundleIdentifiers\": [\"com.example.FanApp\", \"x&y\"], "
              "\"ExitTimeOut\": 90, \"KeepAlive\": true, \"Label\": \"com.tarnwick.fanhelper\", "
              "\"ProgramArguments\": [\"/Library/PrivilegedHelperTools/com.tarnwick.fanhelper\", "
              "\"--daemon\", \"--socket\", \"/var/run/com.tarnwick.fanhelper.sock\", "
              "\"--allowed-uid\", \"4294967295\"], \"RunAtLoad\": true, "
              "\"StandardErrorPath\": \"/var/log/tarnwick-fanhelper.log\", "
              "\"StandardOutPath\": \"/var/log/tarnwick-fanhelper.log\", "
              "\"ThrottleInterval\": 5}\n");
}

}  // namespace
}  // namespace fanhelper
