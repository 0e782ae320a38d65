// doctor against real installs in the throw-away root: what the machine shows
// reaches the right line, and nothing is changed.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/install/root_fixture.h"
#include "tests/support/example_machines.h"

namespace fanhelper::testing {
namespace {

class Doctor : public RootTest {
  protected:
    ProcessResult doctor(std::optional<uid_t> uid = std::nullopt, bool json = false) {
        ProcessOptions options;
        options.uid = uid;
        std::vector<std::string> arguments{"doctor"};
        if (json) {
            arguments.push_back("--json");
        }
        return helper(arguments, options);
    }

    /// Line `index` of a doctor run (0: executable ... 5: smc, 6: the count).
    static std::string line(const ProcessResult& result, size_t index) {
        const std::vector<std::string> all = lines(result.out);
        return index < all.size() ? all[index] : "";
    }

    void install(const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments{"--install-daemon", "--allowed-uid",
                                           std::to_string(kNormalUid)};
        arguments.insert(arguments.end(), more.begin(), more.end());
        ProcessResult installed = helper(arguments);
        ASSERT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    }
};

TEST_F(Doctor, NothingInstalledIsAllOkForRootAndAUser) {
    // The simulated machine is made first: its making is told on standard
    // error, and doctor itself says nothing there.
    ASSERT_EQ(helper({"status"}).exitStatus, 0);
    for (std::optional<uid_t> uid : {std::optional<uid_t>(), std::optional<uid_t>(kNormalUid)}) {
        SCOPED_TRACE(uid ? "user" : "root");
        const ProcessResult result = doctor(uid);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "ok executable version=" FANHELPER_VERSION " root=" +
                                  std::string(uid ? "no" : "yes") +
                                  "\n"
                                  "ok helper not installed\n"
                                  "ok plist not installed\n"
                                  "ok launchd not loaded (not installed)\n"
                                  "ok socket not installed\n"
                                  "ok smc source=direct fans=2 mode_keys=md ftst=present "
                                  "system_held=none held_fans_record=absent perf_state=absent\n"
                                  "doctor: 6 ok, 0 warn, 0 fail\n");
    }
    // doctor asks launchd, and changes nothing.
    EXPECT_EQ(
        launchctlCalls(),
        (std::vector<std::string>{
            R"(["print", "system/com.tarnwick.fanhelper"])", R"(["print-disabled", "system"])",
            R"(["print", "system/com.tarnwick.fanhelper"])", R"(["print-disabled", "system"])"}));
}

TEST_F(Doctor, AnInstallPinnedToATeamIsAllOkAndTheUnpinnedOneWarns) {
    install({"--allowed-team-id", "ABCDE12345"});
    const pid_t daemon = jobPid();
    ProcessResult result = doctor();
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(line(result, 1),
              "ok helper /Library/PrivilegedHelperTools/com.tarnwick.fanhelper "
              "version=" FANHELPER_VERSION " owner=0 mode=0755");
    EXPECT_EQ(line(result, 2), "ok plist allowed_uid=65534 allowed_team_ids=ABCDE12345");
    EXPECT_EQ(line(result, 3),
              "ok launchd running pid=" + std::to_string(daemon) + " last_exit=(never exited)");
    EXPECT_EQ(line(result, 4), "ok socket owner=65534 mode=0600 ping=v2");
    EXPECT_EQ(line(result, 5),
              "ok smc source=daemon fans=2 mode_keys=md ftst=present "
              "system_held=none held_fans_record=absent perf_state=absent");
    EXPECT_EQ(line(result, 6), "doctor: 6 ok, 0 warn, 0 fail");
    // The allowed user's unsigned doctor is refused by the pinned daemon, as
    // expected, and reads the SMC itself.
    result = doctor(kNormalUid);
    EXPECT_EQ(line(result, 4),
              "ok socket owner=65534 mode=0600 ping refused (clients must be "
              "signed by an allowed team)");
    EXPECT_TRUE(line(result, 5).starts_with("ok smc source=direct ")) << result.out;

    install();
    result = doctor(kNormalUid);
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(line(result, 2),
              "warn plist allowed_uid=65534 allowed_team_ids=none (any process of uid 65534 may "
              "drive the fans); fix: sudo tarnwick-fanhelper --install-daemon --allowed-uid 65534 "
              "--allowed-team-id <TEAMID>");
    EXPECT_EQ(line(result, 4), "ok socket owner=65534 mode=0600 ping=v2");
    EXPECT_EQ(line(result, 6), "doctor: 5 ok, 1 warn, 0 fail");
}

TEST_F(Doctor, AnotherUserIsToldTheSocketIsNotTheirs) {
    install({"--allowed-team-id", "ABCDE12345"});
    const ProcessResult result = doctor(501);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(line(result, 2),
              "warn plist allowed_uid=65534 allowed_team_ids=ABCDE12345 (you are uid 501, not the "
              "allowed user); fix: sudo tarnwick-fanhelper --install-daemon --allowed-uid 501 "
              "--allowed-team-id ABCDE12345");
    EXPECT_EQ(line(result, 4),
              "fail socket refused: uid 501 is not the allowed user; fix: sudo tarnwick-fanhelper "
              "--install-daemon --allowed-uid 501 --allowed-team-id ABCDE12345");
}

TEST_F(Doctor, AStaleHelperADisabledJobAStoppedOneAndOneLoadedNowhere) {
    install({"--allowed-team-id", "ABCDE12345"});
    // An older helper in place of the installed one.
    const std::string helperPath(InstalledDaemon::installedHelperPath);
    root().write(helperPath + ".old", "#!/bin/sh\necho tarnwick-fanhelper 0.9.0\n", 0755);
    ASSERT_EQ(
        rename(root().hostPath(helperPath + ".old").c_str(), root().hostPath(helperPath).c_str()),
        0);
    ProcessResult result = doctor();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(line(result, 1),
              "warn helper stale version=0.9.0 (this is " FANHELPER_VERSION
              "); fix: sudo tarnwick-fanhelper --install-daemon --allowed-uid 65534 "
              "--allowed-team-id ABCDE12345");

    // The daemon killed: launchd still has the job, not running.
    const pid_t daemon = jobPid();
    ASSERT_EQ(root().run({"/bin/sh", "-c", "kill -KILL " + std::to_string(daemon)}).exitStatus, 0);
    result = doctor();
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(line(result, 3),
              "fail launchd loaded, not running state=not running last_exit=Signal 9; fix: sudo "
              "launchctl kickstart -k system/com.tarnwick.fanhelper");

    ASSERT_EQ(root().run({"/bin/launchctl", "bootout", "system/com.tarnwick.fanhelper"}).exitStatus,
              0);
    // A booted-out job lingers a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (root().run({"/bin/launchctl", "print", "system/com.tarnwick.fanhelper"}).exitStatus !=
            0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    result = doctor();
    EXPECT_EQ(line(result, 3),
              "fail launchd loaded nowhere although installed and not disabled; fix: System "
              "Settings > General > Login Items: switch tarnwick-fanhelper on");

    ASSERT_EQ(root().run({"/bin/launchctl", "disable", "system/com.tarnwick.fanhelper"}).exitStatus,
              0);
    result = doctor();
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(line(result, 3),
              "fail launchd system/com.tarnwick.fanhelper disabled in launchd's overrides; fix: "
              "sudo launchctl enable system/com.tarnwick.fanhelper");
    // The killed daemon left its socket, which nobody answers on.
    EXPECT_EQ(line(result, 4),
              "fail socket owner=65534 mode=0600 no answer to PING; fix: sudo launchctl kickstart "
              "-k system/com.tarnwick.fanhelper");
    EXPECT_EQ(line(result, 6), "doctor: 3 ok, 1 warn, 2 fail");
}

TEST_F(Doctor, KeysTheSystemRefusesAreToldDirectlyAndThroughTheDaemon) {
    ASSERT_EQ(helper({"status"}).exitStatus, 0);
    const std::string machine = root().hostPath(kMachine);
    const auto refuse = [&](const std::string& key, const std::string& commands) {
        ASSERT_TRUE(
            replaceKeyFields(machine, key, keyFields(machine, key) + " refused=" + commands))
            << key;
    };
    const auto fields = [](const std::string& source) {
        return "smc source=" + source +
               " fans=2 mode_keys=md ftst=present system_held=none held_fans_record=absent "
               "perf_state=absent";
    };

    // Refused sensors are counted; every fan can still be driven.
    refuse("Tp05", "read");
    refuse("TaLP", "info");
    ProcessResult result = doctor();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(line(result, 5), "ok " + fields("direct") + " refused_sensors=2");
    EXPECT_EQ(line(result, 6), "doctor: 6 ok, 0 warn, 0 fail");

    refuse("F1md", "info");
    const std::string refusedFan =
        " refused_fan_keys=F1md refused_sensors=2 (this macOS withholds these keys even from root: "
        "their fans stay under the system's control and cannot be driven); fix: none on this "
        "macOS: leave those fans automatic, or update tarnwick-fanhelper";
    result = doctor();
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(line(result, 5), "warn " + fields("direct") + refusedFan);
    EXPECT_EQ(line(result, 6), "doctor: 5 ok, 1 warn, 0 fail");
    // To a user a withheld key is one that needs root: nothing is told.
    const std::string asUser = line(doctor(kNormalUid), 5);
    EXPECT_TRUE(asUser.starts_with("ok smc source=direct ")) << asUser;
    EXPECT_EQ(asUser.find("refused"), std::string::npos) << asUser;

    // The daemon, running as root, tells the same.
    install({"--allowed-team-id", "ABCDE12345"});
    result = doctor();
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    EXPECT_EQ(line(result, 5), "warn " + fields("daemon") + refusedFan);
}

TEST_F(Doctor, AfterAnUninstallNothingIsInstalledAndNothingWarns) {
    install();
    ASSERT_EQ(root().run({"/bin/launchctl", "disable", "system/com.tarnwick.fanhelper"}).exitStatus,
              0);
    ASSERT_EQ(helper({"--uninstall-daemon"}).exitStatus, 0);
    const ProcessResult result = doctor(std::nullopt, /*json=*/true);
    EXPECT_EQ(result.exitStatus, 0) << result.out;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(report["ok"], 6);
    EXPECT_EQ(report["warn"], 0);
    EXPECT_EQ(report["fail"], 0);
    EXPECT_EQ(report["checks"][1]["found"], "not installed");
    EXPECT_EQ(report["checks"][3]["found"], "not loaded (not installed)");
}

}  // namespace
}  // namespace fanhelper::testing
