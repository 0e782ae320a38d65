/*
 * Checks how facts about an installed fan daemon are judged and worded, using facts made up in
 * memory. Two builders give a healthy and a bare machine; a test changes some fields, passes the
 * facts to judgeDoctorFacts and compares the results as text lines, JSON or an exit status. The
 * six results keep a fixed order, executable, helper, plist, launchd, socket and smc, and the
 * tests pick them by that position. The later tests cover the parsers that turn a plist and the
 * status, sensor and held texts into such facts.
 */
#include "doctor/doctor_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doctor/doctor_facts.h"
#include "install/daemon_plist.h"

namespace fanhelper {
namespace {

// Both the uid the healthy plist allows and the owner of its socket. The expected lines spell it
// out as 501, so they must change along with it.
constexpr uid_t kUser = 501;

/// A machine where everything is installed and well, seen by uid 501.
DoctorFacts healthy() {
    DoctorFacts facts;
    facts.version = "1.2.0";
    facts.user = kUser;
    // A file has the flags true, false, and the socket below has them swapped; owner and octal
    // mode follow. Owner 0 is root, which the helper and the plist both need to be judged ok.
    facts.helper = FileFacts{true, false, 0, 0755};
    facts.helperVersion = "1.2.0";
    facts.plist = FileFacts{true, false, 0, 0644};
    // Written by the installer's own function and read back by the parser, so a mismatch between
    // the two would show up in the healthy report.
    facts.plistContent = readPlist(daemonPlist(kUser, {}, {"ABCDE12345"}));
    facts.launchd = true;
    // Loaded, state, pid and last exit. A job that is loaded but stopped has no pid, as one of the
    // cases below shows.
    facts.job = {true, "running", 412, "(never exited)"};
    facts.override = LaunchdOverride::enabled;
    facts.socket = FileFacts{false, true, kUser, 0600};
    // The whole reply line is kept. Its last word becomes ping=v2 in the socket line, and a reply
    // ending in v1 is judged to come from an older daemon.
    facts.ping = "OK tarnwick-fan-daemon v2";
    facts.smc.source = SmcFacts::Source::daemon;
    facts.smc.fans = 2;
    // The spelling of the fans' mode keys without the fan number, as in F0Md. The bare machine
    // uses the lower-case style.
    facts.smc.modeKeys = "Md";
    facts.smc.ftst = true;
    return facts;
}

/// A machine with nothing installed.
DoctorFacts bare() {
    // Whatever is not set here stays at its default: no helper, plist, socket or ping, and an smc
    // source that the report prints as direct.
    DoctorFacts facts;
    facts.version = "1.2.0";
    facts.user = kUser;
    facts.launchd = true;
    facts.override = LaunchdOverride::none;
    facts.smc.fans = 2;
    facts.smc.modeKeys = "md";
    return facts;
}

TEST(DoctorChecks, AHealthyInstallAndABareMachineAreAllOk) {
    // The complete report is compared, so a check moved, a field renamed or a changed summary
    // fails here. The summary is a seventh line after the six checks.
    EXPECT_EQ(doctorLines(judgeDoctorFacts(healthy())),
              (std::vector<std::string>{
                  "ok executable version=1.2.0 root=no",
                  "ok helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper version=1.2.0 "
                  "owner=0 mode=0755",
                  "ok plist allowed_uid=501 allowed_team_ids=ABCDE12345",
                  "ok launchd running pid=412 last_exit=(never exited)",
                  "ok socket owner=501 mode=0600 ping=v2",
                  "ok smc source=daemon fans=2 mode_keys=Md ftst=present system_held=none "
                  "held_fans_record=absent perf_state=absent",
                  "doctor: 6 ok, 0 warn, 0 fail",
              }));
    // Nothing installed is a sound state, so each absence is ok. A missing helper, plist or socket
    // becomes a fail only beside the other parts of an install, as the cases below show.
    EXPECT_EQ(doctorLines(judgeDoctorFacts(bare())),
              (std::vector<std::string>{
                  "ok executable version=1.2.0 root=no",
                  "ok helper not installed",
                  "ok plist not installed",
                  "ok launchd not loaded (not installed)",
                  "ok socket not installed",
                  "ok smc source=direct fans=2 mode_keys=md ftst=absent system_held=none "
                  "held_fans_record=absent perf_state=absent",
                  "doctor: 6 ok, 0 warn, 0 fail",
              }));
    EXPECT_EQ(doctorExitStatus(judgeDoctorFacts(healthy())), ExitStatus::success);
}

// Every warn and fail of every check, each from one change to a healthy (or
// bare) machine: the check's line, with its fix.
TEST(DoctorChecks, EachFindingGivesItsVerdictAndFix) {
    // The repair keeps the uid and team id read from the plist, so running it does not loosen who
    // may drive the fans. When the plist is gone or does not parse there is no team id to carry
    // over, and those cases expect the shorter command.
    const std::string reinstall =
        "sudo tarnwick-fanhelper --install-daemon --allowed-uid 501 "
        "--allowed-team-id ABCDE12345";
    // With -k launchctl kills a running instance before starting it, so the same command suits a
    // stopped job, a missing socket and an older daemon that still answers.
    const std::string restart = "sudo launchctl kickstart -k system/com.tarnwick.fanhelper";
    const struct {
        const char* what;
        // The starting machine can change the verdict: a disabled override is a fail beside an
        // install, but only a warn on a bare machine, where it merely blocks the next install.
        bool fromBare;
        std::function<void(DoctorFacts&)> change;
        // Position in the results: 1 helper, 2 plist, 3 launchd, 4 socket, 5 smc. Only that line
        // is compared, though the change may alter others too.
        size_t check;
        std::string line;
    } cases[] = {
        {"helper missing", false, [](DoctorFacts& f) { f.helper.reset(); }, 1,
         "fail helper missing /Library/PrivilegedHelperTools/com.tarnwick.fanhelper; fix: " +
             reinstall},
        {"helper writable by its group", false, [](DoctorFacts& f) { f.helper->mode = 0775; }, 1,
         "fail helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper not a root-owned file "
         "others cannot write owner=0 mode=0775; fix: sudo chown root:wheel "
         "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper && sudo chmod 755 "
         "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper"},
        {"helper owned by a user", false, [](DoctorFacts& f) { f.helper->owner = 501; }, 1,
         "fail helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper not a root-owned file "
         "others cannot write owner=501 mode=0755; fix: sudo chown root:wheel "
         "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper && sudo chmod 755 "
         "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper"},
        {"helper that does not run", false, [](DoctorFacts& f) { f.helperVersion.reset(); }, 1,
         "fail helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper does not tell its "
         "version; fix: " +
             reinstall},
        {"helper stale", false, [](DoctorFacts& f) { f.helperVersion = "1.1.0"; }, 1,
         "warn helper stale version=1.1.0 (this is 1.2.0); fix: " + reinstall},
        {"plist missing", false,
         [](DoctorFacts& f) {
             // Both are cleared because they tell different things: the first that the file is
             // there, the second that it could be parsed. Clearing the content alone is a separate
             // finding, "does not parse".
             f.plist.reset();
             f.plistContent.reset();
         },
         2,
         "fail plist missing /Library/LaunchDaemons/com.tarnwick.fanhelper.plist; fix: "
         "sudo tarnwick-fanhelper --install-daemon --allowed-uid 501"},
        {"plist mode", false, [](DoctorFacts& f) { f.plist->mode = 0666; }, 2,
         "fail plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist not root-owned 0644 "
         "owner=0 mode=0666; fix: sudo chown root:wheel "
         "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist && sudo chmod 644 "
         "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist"},
        {"plist that does not parse", false, [](DoctorFacts& f) { f.plistContent.reset(); }, 2,
         "fail plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist does not parse; fix: "
         "sudo tarnwick-fanhelper --install-daemon --allowed-uid 501"},
        {"plist running another program", false,
         [](DoctorFacts& f) { f.plistContent->programArguments[0] = "/tmp/other"; }, 2,
         "fail plist /Library/LaunchDaemons/com.tarnwick.fanhelper.plist does not run the "
         "installed helper as the daemon; fix: " +
             reinstall},
        {"another user runs doctor", false, [](DoctorFacts& f) { f.user = 502; }, 2,
         "warn plist allowed_uid=501 allowed_team_ids=ABCDE12345 (you are uid 502, not the "
         "allowed user); fix: sudo tarnwick-fanhelper --install-daemon --allowed-uid 502 "
         "--allowed-team-id ABCDE12345"},
        {"no team id", false,
         [](DoctorFacts& f) { f.plistContent = readPlist(daemonPlist(kUser)); }, 2,
         "warn plist allowed_uid=501 allowed_team_ids=none (any process of uid 501 may drive the "
         "fans); fix: sudo tarnwick-fanhelper --install-daemon --allowed-uid 501 "
         "--allowed-team-id <TEAMID>"},
        {"disabled", false, [](DoctorFacts& f) { f.override = LaunchdOverride::disabled; }, 3,
         "fail launchd system/com.tarnwick.fanhelper disabled in launchd's overrides; fix: sudo "
         "launchctl enable system/com.tarnwick.fanhelper"},
        {"disabled with nothing installed", true,
         [](DoctorFacts& f) { f.override = LaunchdOverride::disabled; }, 3,
         "warn launchd system/com.tarnwick.fanhelper disabled in launchd's overrides (blocks the "
         "next install); fix: sudo launchctl enable system/com.tarnwick.fanhelper"},
        {"loaded nowhere", false, [](DoctorFacts& f) { f.job = {}; }, 3,
         "fail launchd loaded nowhere although installed and not disabled; fix: System Settings "
         "> General > Login Items: switch tarnwick-fanhelper on"},
        {"loaded, not running", false,
         [](DoctorFacts& f) {
             // Nothing runs, so there is no pid, and the line shows state and last_exit in its
             // place. Both texts appear in it unchanged.
             f.job = {true, "not running", std::nullopt, "78: EX_CONFIG"};
         },
         3,
         "fail launchd loaded, not running state=not running last_exit=78: EX_CONFIG; fix: " +
             restart},
        {"loaded without its plist", false,
         [](DoctorFacts& f) {
             // The same change as in "plist missing", now read from the launchd check. The job is
             // still loaded, so this line offers an uninstall where the plist line offers an
             // install.
             f.plist.reset();
             f.plistContent.reset();
         },
         3,
         "warn launchd loaded without its plist; fix: sudo tarnwick-fanhelper --uninstall-daemon"},
        {"socket missing", false,
         [](DoctorFacts& f) {
             // The ping goes too, since without a socket there is nothing to answer on.
             f.socket.reset();
             f.ping.reset();
         },
         4,
         "fail socket missing /var/run/com.tarnwick.fanhelper.sock (the daemon does not serve); "
         "fix: " +
             restart},
        {"socket of another user", false, [](DoctorFacts& f) { f.socket->owner = 0; }, 4,
         "fail socket /var/run/com.tarnwick.fanhelper.sock not a 0600 socket of the allowed user "
         "owner=0 mode=0600; fix: " +
             restart},
        {"socket denied to this user", false,
         [](DoctorFacts& f) {
             // Three facts make one situation: the caller is uid 502, the socket turned it away,
             // and so no ping came back. The line then names the uid as the cause instead of a
             // silent daemon, and the fix allows 502 while keeping the team id.
             f.user = 502;
             f.socketDenied = true;
             f.ping.reset();
         },
         4,
         "fail socket refused: uid 502 is not the allowed user; fix: sudo tarnwick-fanhelper "
         "--install-daemon --allowed-uid 502 --allowed-team-id ABCDE12345"},
        {"no answer as root", false,
         [](DoctorFacts& f) {
             // Being root is what makes the silence a fail. The same missing ping without root is
             // judged ok on this machine, as a later test checks.
             f.root = true;
             f.ping.reset();
         },
         4, "fail socket owner=501 mode=0600 no answer to PING; fix: " + restart},
        {"an older daemon", false, [](DoctorFacts& f) { f.ping = "OK tarnwick-fan-daemon v1"; }, 4,
         "warn socket the daemon answers \"OK tarnwick-fan-daemon v1\", not \"OK "
         "tarnwick-fan-daemon v2\" (an older daemon); fix: " +
             restart},
        {"the daemon cannot read the SMC", false,
         [](DoctorFacts& f) { f.smc.error = "ERROR smc_unavailable"; }, 5,
         "fail smc source=daemon ERROR smc_unavailable held_fans_record=absent "
         "perf_state=absent; fix: see /var/log/tarnwick-fanhelper.log"},
        {"no SMC here", true, [](DoctorFacts& f) { f.smc.error = "smc_unavailable"; }, 5,
         "fail smc source=direct smc_unavailable held_fans_record=absent perf_state=absent; fix: "
         "sudo tarnwick-fanhelper diag"},
        {"a record nobody hands back", true, [](DoctorFacts& f) { f.heldRecord = true; }, 5,
         "warn smc source=direct fans=2 mode_keys=md ftst=absent system_held=none "
         "held_fans_record=present perf_state=absent (fans a daemon held may be left manual); "
         "fix: sudo tarnwick-fanhelper auto"},
        {"refused sensor keys alone", false, [](DoctorFacts& f) { f.smc.refusedSensors = 2; }, 5,
         "ok smc source=daemon fans=2 mode_keys=Md ftst=present system_held=none "
         "held_fans_record=absent perf_state=absent refused_sensors=2"},
        {"refused fan keys", false,
         [](DoctorFacts& f) {
             // The keys are listed by name and joined with commas, the sensors only counted. It is
             // the fan keys that raise the warn: the case of refused sensors alone stays ok.
             f.smc.refusedFanKeys = {"F0Md", "F1Tg"};
             f.smc.refusedSensors = 1;
         },
         5,
         "warn smc source=daemon fans=2 mode_keys=Md ftst=present system_held=none "
         "held_fans_record=absent perf_state=absent refused_fan_keys=F0Md,F1Tg refused_sensors=1 "
         "(this macOS withholds these keys even from root: their fans stay under the system's "
         "control and cannot be driven); fix: none on this macOS: leave those fans automatic, or "
         "update tarnwick-fanhelper"},
        {"held fans not following", false,
         [](DoctorFacts& f) {
             // Fan indexes, printed as 0,1. Unlike a refused key this has a remedy: handing the
             // fans back to automatic.
             f.smc.notFollowing = {0, 1};
         },
         5,
         "warn smc source=daemon fans=2 mode_keys=Md ftst=present system_held=none "
         "held_fans_record=absent perf_state=absent not_following=0,1 (the system keeps these "
         "fans at its own speed, not at the target they were given); fix: switch the fans to "
         "automatic in the companion app (the daemon's AUTO)"},
        // Every remark is told; the fix is one that can be carried out.
        {"a refused key beside a fan not following", false,
         [](DoctorFacts& f) {
             // The fields put refused_fan_keys before not_following, while the remarks come the
             // other way round. Alone, the refused key would give "none on this macOS", so the fix
             // shown is the one for the fan that does not follow.
             f.smc.refusedFanKeys = {"F1Md"};
             f.smc.notFollowing = {0};
         },
         5,
         "warn smc source=daemon fans=2 mode_keys=Md ftst=present system_held=none "
         "held_fans_record=absent perf_state=absent refused_fan_keys=F1Md not_following=0 (the "
         "system keeps these fans at its own speed, not at the target they were given) (this "
         "macOS withholds these keys even from root: their fans stay under the system's control "
         "and cannot be driven); fix: switch the fans to automatic in the companion app (the "
         "daemon's AUTO)"},
        {"a refused key beside a record nobody hands back", true,
         [](DoctorFacts& f) {
             // The leftover record decides the fix here, since the auto command can be run while a
             // withheld key leaves nothing to do. Its remark also comes first.
             f.heldRecord = true;
             f.smc.refusedFanKeys = {"F0md"};
         },
         5,
         "warn smc source=direct fans=2 mode_keys=md ftst=absent system_held=none "
         "held_fans_record=present perf_state=absent refused_fan_keys=F0md (fans a daemon held "
         "may be left manual) (this macOS withholds these keys even from root: their fans stay "
         "under the system's control and cannot be driven); fix: sudo tarnwick-fanhelper auto"},
    };
    for (const auto& c : cases) {
        // All cases share the assertions below, so the trace is what tells which one failed.
        SCOPED_TRACE(c.what);
        // Each case starts from a newly built machine, so no change carries over to the next.
        DoctorFacts facts = c.fromBare ? bare() : healthy();
        c.change(facts);
        const std::vector<CheckResult> results = judgeDoctorFacts(facts);
        // An ASSERT, because a shorter list would let the index below run past its end.
        ASSERT_EQ(results.size(), 6u);
        EXPECT_EQ(doctorLines(results)[c.check], c.line);
    }
}

TEST(DoctorChecks, ATeamPinnedDaemonRefusingThisUnsignedRunIsExpected) {
    DoctorFacts facts = healthy();
    // The healthy plist pins a team id, so a daemon that gives this run no answer is expected, and
    // the socket check at index 4 stays ok.
    facts.ping.reset();
    EXPECT_EQ(judgeDoctorFacts(facts)[4].verdict, Verdict::ok);
    // A fan held by the system is reported by its index in system_held but does not lower the
    // verdict.
    facts.smc.systemHeld = {1};
    EXPECT_EQ(doctorLines(judgeDoctorFacts(facts))[5],
              "ok smc source=daemon fans=2 mode_keys=Md ftst=present system_held=1 "
              "held_fans_record=absent perf_state=absent");
}

TEST(DoctorReport, CountsAndJson) {
    DoctorFacts facts = healthy();
    // Two findings of different weight: the stale helper is a warn and the disabled override below
    // a fail, which leaves 4 of the 6 checks ok.
    facts.helperVersion = "1.1.0";
    facts.override = LaunchdOverride::disabled;
    const std::vector<CheckResult> results = judgeDoctorFacts(facts);
    EXPECT_EQ(doctorLines(results).back(), "doctor: 4 ok, 1 warn, 1 fail");
    // One fail is enough for the failed status, however many checks are ok.
    EXPECT_EQ(doctorExitStatus(results), ExitStatus::failed);
    facts.override = LaunchdOverride::enabled;
    EXPECT_EQ(doctorExitStatus(judgeDoctorFacts(facts)), ExitStatus::success);  // a warn alone
    // Uses the results judged before the override was set back, so the warn and the fail are both
    // still in them.
    const std::string json = doctorJson(results);
    EXPECT_EQ(json.find('\n'), std::string::npos);
    // Where there is nothing to repair the fix is a JSON null, not an empty string or a field left
    // out.
    EXPECT_NE(
        json.find(
            R"({"name":"executable","verdict":"ok","found":"version=1.2.0 root=no","fix":null})"),
        std::string::npos)
        << json;
    // What was found and the fix are separate fields here, while the text line joins them with ";
    // fix: ".
    EXPECT_NE(
        json.find(
            R"("verdict":"fail","found":"system/com.tarnwick.fanhelper disabled in launchd's overrides","fix":"sudo launchctl enable system/com.tarnwick.fanhelper"})"),
        std::string::npos)
        << json;
    // The counts close the object after the array of checks and match the 4, 1 and 1 of the text
    // summary.
    EXPECT_TRUE(json.ends_with(R"(],"ok":4,"warn":1,"fail":1})")) << json;
}

TEST(ReadPlist, TheInstallersPlistAndWhatIsNotOne) {
    // The id with an ampersand is there for the XML: written raw it would make the document
    // ill-formed. It does not show up among the program arguments compared below.
    const std::optional<PlistFacts> plist =
        readPlist(daemonPlist(501, {"com.example.A&B"}, {"ABCDE12345"}));
    ASSERT_TRUE(plist);
    EXPECT_EQ(plist->label, "com.tarnwick.fanhelper");
    // The order counts: the first element is the program launchd runs, which the plist check
    // compares with the installed helper, and each option stands right before its value.
    EXPECT_EQ(
        plist->programArguments,
        (std::vector<std::string>{"/Library/PrivilegedHelperTools/com.tarnwick.fanhelper",
                                  "--daemon", "--socket", "/var/run/com.tarnwick.fanhelper.sock",
                                  "--allowed-uid", "501", "--allowed-team-id", "ABCDE12345"}));
    const std::string whole = daemonPlist(501);
    // Empty text, the start of a binary plist, a valid plist cut in half and a string tag left
    // open. Each must give no facts at all instead of partly filled ones.
    for (const std::string& broken :
         {std::string(""), std::string("bplist00\x01\x02", 10), whole.substr(0, whole.size() / 2),
          std::string("<plist><dict><key>Label</key><string>x</dict></plist>")}) {
        EXPECT_EQ(readPlist(broken), std::nullopt) << broken;
    }
}

TEST(SmcFactsFromStatusJson, FansStyleFtstAndTheSystemsFans) {
    // Two entries give fans=2, and F0Md without its F0 gives the style Md. Fan 0 is in mode 3,
    // which marks it as held by the system; fan 1 in mode 0 is not listed.
    const SmcFacts facts = smcFactsFromStatusJson(
        R"({"device":"x","fans":[{"index":0,"mode":3,"mode_key":"F0Md"},)"
        R"({"index":1,"mode":0,"mode_key":"F1Md"}],"ftst":0,"simulator":null})");
    EXPECT_EQ(facts.error, "");
    EXPECT_EQ(facts.fans, 2);
    EXPECT_EQ(facts.modeKeys, "Md");
    // The value in the text is 0 and the fact is still true: it tells that the key is present, not
    // what it holds.
    EXPECT_TRUE(facts.ftst);
    EXPECT_EQ(facts.systemHeld, std::vector<int>{0});
    // This key has no fan number to take off, so only the space that pads it to four characters
    // goes.
    EXPECT_EQ(
        smcFactsFromStatusJson(R"({"fans":[{"index":0,"mode_key":"FS! "}],"ftst":null})").modeKeys,
        "FS!");
    // Text that is not JSON gets an error of its own; the reason inside the text is not passed on.
    EXPECT_EQ(smcFactsFromStatusJson("ERROR smc_unavailable").error, "unreadable_status");
}

TEST(SmcFactsFromReports, RefusedKeysAndFansNotFollowing) {
    // The command line's status and the daemon's STATUS, which joins lines
    // with " | ".
    const std::string status =
        "fans=3 device=Mac14,6\n"
        "fan0: rpm=1800 min=1200 max=4800 mode=refused target=1800 mode_key=F0md "
        "target_key=F0Tg\n"
        "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg\n"
        "fan2: rpm=n/a min=n/a max=n/a mode=refused target=refused mode_key=FS! "
        "target_key=F2Tg\n"
        "ftst=0";
    // Fan 0 has its mode refused and gives its mode key. Fan 2 has mode and target refused and
    // gives both keys, in that order. Fan 1 has plain numbers and adds nothing.
    const std::vector<std::string> keys{"F0md", "FS!", "F2Tg"};
    EXPECT_EQ(refusedFanKeysFromStatus(status), keys);
    std::string joined = status;
    // The search starts over after each replacement and ends because the separator put in contains
    // no line break.
    for (size_t at = joined.find('\n'); at != std::string::npos; at = joined.find('\n')) {
        joined.replace(at, 1, " | ");
    }
    EXPECT_EQ(refusedFanKeysFromStatus(joined), keys);
    // A value that merely reads n/a is not a refusal.
    EXPECT_EQ(refusedFanKeysFromStatus("fan0: rpm=n/a mode=n/a target=n/a mode_key=F0md "
                                       "target_key=F0Tg"),
              std::vector<std::string>{});

    // Only the number of refused keys is kept. A missing list and a text that breaks off both
    // count as 0, so neither is reported as a refusal.
    EXPECT_EQ(refusedSensorsFromSensorsJson(R"({"sensors":[],"refused":["TaLP","Tp05"]})"), 2u);
    EXPECT_EQ(refusedSensorsFromSensorsJson(R"({"sensors":[]})"), 0u);
    EXPECT_EQ(refusedSensorsFromSensorsJson(R"({"sensors":[],"refused":["TaLP")"), 0u);

    // Fans 0 and 2 say following=no. Fan 1 has no such field and so counts as following, even with
    // reasserted=2. The guard field after it on fan 2 must not hide the word.
    EXPECT_EQ(notFollowingFromHeld("held=3 | fan0: setting=50% reasserted=0 following=no | "
                                   "fan1: setting=curve reasserted=2 | fan2: setting=3000rpm "
                                   "reasserted=0 following=no guard=thermal"),
              (std::vector<int>{0, 2}));
    EXPECT_EQ(notFollowingFromHeld("held=0"), std::vector<int>{});
}

}  // namespace
}  // namespace fanhelper
