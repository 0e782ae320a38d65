// Profiles over a real socket: each PROFILE word and its refusals, a
// profile's settings outliving the client that applied them, a session's
// fans going back to the active profile, the boot profile of a fresh
// daemon, the switch on a change of power source, and a profiles file that
// cannot be used.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

/// A session kept open: one request a line, its reply read before the next.
class OpenSession {
  public:
    // A failed connection leaves a negative fd_. The handshake below then records a failure, but
    // the test goes on, as an EXPECT does not stop it.
    explicit OpenSession(const RunningDaemon& daemon) : fd_(connectTo(daemon.socketPath())) {
        EXPECT_EQ(ask("SESSION"), "OK session v1");
    }
    ~OpenSession() { end(); }
    // May be called before the destructor to end the session at a chosen point. The -1 makes the
    // second call do nothing; without it the destructor would close the same number again, which
    // by then could belong to another descriptor of the process.
    void end() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Returns one reply without its newline, so expected texts here have none, while those
    // compared with RunningDaemon::request end in "\n". A timeout, a closed connection or a
    // receive error gives "", which fails the caller's comparison.
    std::string ask(const std::string& request) {
        const std::string line = request + "\n";
        // MSG_NOSIGNAL turns a connection closed by the daemon into a failed send; otherwise
        // SIGPIPE could end the whole test program.
        EXPECT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(line.size()));
        for (;;) {
            // Looks at the buffered bytes before waiting: one recv may bring more than one line,
            // and polling first could wait 20 s for a reply that is already here.
            if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string reply = pending_.substr(0, end);
                // Removes the newline too and leaves what follows for the next call. With "A\nB\n"
                // buffered, "A" is returned and "B\n" stays.
                pending_.erase(0, end + 1);
                return reply;
            }
            pollfd ready{fd_, POLLIN, 0};
            char chunk[4096];
            // The 20 s limit is for one wait, not for the whole reply: it starts afresh after each
            // piece that arrives without a newline.
            if (poll(&ready, 1, 20'000) <= 0) {
                return "";
            }
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return "";
            }
            pending_.append(chunk, static_cast<size_t>(n));
        }
    }

  private:
    int fd_;
    // Bytes received but not yet returned, possibly the beginning of a line whose rest has not
    // come.
    std::string pending_;
};

// Takes the reply without its newline and adds it here. It polls because sessions ending, power
// notices and the wake take effect in the daemon some time after the test causes them.
bool heldBecomes(const RunningDaemon& daemon, const std::string& expected, double seconds = 10) {
    return eventually([&] { return daemon.request("HELD") == expected + "\n"; }, seconds);
}

/// A daemon whose machine, profiles file and power FIFO are in a folder of
/// the test's, so a second daemon can start on the same profiles.
class ProfileDaemon {
  public:
    // The paths depend on the folder alone, so two of these on one TempDir share machine, profiles
    // and the rest. Write the machine file first, and declare the TempDir before this object so
    // that the daemon is destroyed before its folder.
    explicit ProfileDaemon(const TempDir& files) {
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + files.file("machine"),
                       "TARNWICK_PROFILES=" + files.file("profiles.json"),
                       "TARNWICK_SMC_SIM_POWER=" + files.file("power"),
                       "TARNWICK_PERF_STATE=" + files.file("perf")};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }
    RunningDaemon& operator*() { return *daemon_; }
    RunningDaemon* operator->() { return daemon_.get(); }

  private:
    std::unique_ptr<RunningDaemon> daemon_;
};

// Walks one daemon through a table of requests, then reads the profiles file it left. A profile
// that is the boot profile or bound to a power source cannot be deleted: quiet is refused as boot,
// and goes once PROFILE BOOT none has released it.
TEST(Profiles, EachWordRepliesAndRefusesAndTheFileKeepsThem) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    ProfileDaemon daemon(files);
    // In order: each step sees what the ones before it left.
    const struct {
        const char* request;
        // Without the newline, which the loop adds. Speeds come from the fan's own range: fan 1
        // runs from 2000 to 5489 rpm, so 70% is 2000 + 0.7 * 3489 = 4442.
        std::string reply;
    } steps[] = {
        {"PROFILE LIST", "OK profiles=0 active=none boot=none ac=none battery=none"},
        {"PROFILE SHOW quiet", "ERROR no_such_profile name=quiet"},
        {"PROFILE USE quiet", "ERROR no_such_profile name=quiet"},
        {"PROFILE USE ../quiet", "ERROR invalid_profile_name"},
        {"PROFILE SET quiet 0 40", "OK profile=quiet fan0=40%"},
        {"PROFILE SET quiet 1 rpm=2500", "OK profile=quiet fan0=40% fan1=2500rpm"},
        {"PROFILE SET quiet 2 40", "ERROR no_such_fan fan=2"},
        {"PROFILE SET quiet 0 curve NOPE 40:0,80:100", "ERROR no_such_sensor key=NOPE"},
        {"PROFILE SET fast all 90", "OK profile=fast fan0=90% fan1=90%"},
        {"PROFILE SET cool 1 curve TC0P 40:0,80:100",
         "OK profile=cool fan1=curve/sensors=TC0P/points=40:0,80:100/hysteresis=4/limit=95"},
        {"PROFILE SHOW quiet", "OK profile=quiet fan0=40% fan1=2500rpm"},
        {"PROFILE BOOT quiet", "OK boot=quiet"},
        {"PROFILE BOOT nope", "ERROR no_such_profile name=nope"},
        {"PROFILE POWER ac=fast battery=nope", "ERROR no_such_profile name=nope"},
        {"PROFILE POWER ac=fast", "OK ac=fast battery=none"},
        {"PROFILE DELETE quiet", "ERROR profile_in_use name=quiet as=boot"},
        {"PROFILE DELETE fast", "ERROR profile_in_use name=fast as=ac"},
        {"PROFILE USE quiet", "OK profile=quiet applied=2"},
        {"HELD",
         "OK held=2 | fan0: setting=40% reasserted=0 owner=profile:quiet | fan1: "
         "setting=2500rpm reasserted=0 owner=profile:quiet"},
        {"PROFILE LIST",
         "OK profiles=3 active=quiet boot=quiet ac=fast battery=none | cool: "
         "fan1=curve/sensors=TC0P/points=40:0,80:100/hysteresis=4/limit=95 | fast: fan0=90% "
         "fan1=90% | quiet: fan0=40% fan1=2500rpm"},
        {"SETFAN 1 70", "OK fan_power=70% fans=1 targets=4442rpm mode=manual fan=1"},
        {"PROFILE SAVE mine", "OK profile=mine fans=2"},
        {"PROFILE SHOW mine", "OK profile=mine fan0=40% fan1=70%"},
        {"PROFILE BOOT none", "OK boot=none"},
        {"PROFILE DELETE quiet", "OK deleted=quiet"},
        {"PROFILE FROB", "ERROR invalid_profile_request"},
        {"AUTO", "OK fans=automatic"},
        {"PROFILE LIST",
         "OK profiles=3 active=none boot=none ac=fast battery=none | cool: "
         "fan1=curve/sensors=TC0P/points=40:0,80:100/hysteresis=4/limit=95 | fast: fan0=90% "
         "fan1=90% | mine: fan0=40% fan1=70%"},
        {"PROFILE SAVE idle", "OK profile=idle fans=2"},
        {"PROFILE SHOW idle", "OK profile=idle fan0=auto fan1=auto"},
    };
    for (const auto& step : steps) {
        // A mismatch does not stop the loop, so one wrong step can make later ones fail as well;
        // the first failure reported is the one to look at.
        EXPECT_EQ(daemon->request(step.request), step.reply + "\n") << step.request;
    }
    const std::string path = files.file("profiles.json");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so the mode must be
    // exactly read and write for the owner.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    const std::string text = files.read("profiles.json");
    // The request for cool gave no hysteresis or limit: the file holds the values filled in, 4 and
    // 95, not just the words that were sent.
    EXPECT_NE(text.find(R"("curve": "TC0P 40:0,80:100 hysteresis=4 limit=95")"), std::string::npos)
        << text;
    // The power binding is still in the file after AUTO, which ended the active profile and
    // nothing else about the stored ones.
    EXPECT_NE(text.find(R"("ac": "fast")"), std::string::npos) << text;
}

// Compares what a session's end does to fans in three cases: set through a profile, set by the
// session over an active profile, and set by the session with no profile active.
TEST(Profiles, AProfileOutlivesTheClientAndASessionsFansGoBackToIt) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    ProfileDaemon daemon(files);
    const std::string quiet =
        "OK held=2 | fan0: setting=40% reasserted=0 owner=profile:quiet | fan1: setting=50% "
        "reasserted=0 owner=profile:quiet";
    ASSERT_EQ(daemon->request("PROFILE SET quiet 0 40"), "OK profile=quiet fan0=40%\n");
    ASSERT_EQ(daemon->request("PROFILE SET quiet 1 50"), "OK profile=quiet fan0=40% fan1=50%\n");
    {
        OpenSession app(*daemon);
        EXPECT_EQ(app.ask("PROFILE USE quiet"), "OK profile=quiet applied=2");
    }
    // The app is gone; what it applied is the profile's, not its lease.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(daemon->request("HELD"), quiet + "\n");

    OpenSession app(*daemon);
    // Takes fan 0 alone from the profile; the HELD that follows shows fan 1 still owned by
    // profile:quiet.
    EXPECT_EQ(app.ask("SETFAN 0 80"), "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0");
    EXPECT_EQ(app.ask("HELD"),
              "OK held=2 | fan0: setting=80% reasserted=0 owner=session | fan1: setting=50% "
              "reasserted=0 owner=profile:quiet");
    // AUTOFAN hands fan 1 to the system until the profile is applied again:
    // the session's fan 1 goes back to automatic, its fan 0 to the profile.
    EXPECT_EQ(app.ask("AUTOFAN 1"), "OK fan=1 mode=automatic");
    // Fan 1 was automatic when the session took it, so this set has no profile setting beneath it
    // to return to when the session ends.
    EXPECT_EQ(app.ask("SETFAN 1 60"), "OK fan_power=60% fans=1 targets=4093rpm mode=manual fan=1");
    // Closes the connection here, while the object is still in scope, so that the checks below see
    // the session's end.
    app.end();
    EXPECT_TRUE(
        heldBecomes(*daemon, "OK held=1 | fan0: setting=40% reasserted=0 owner=profile:quiet"))
        << daemon->request("HELD");
    // Reads the machine itself, not the daemon's account of it: fan 0 is manual for the profile
    // and fan 1 automatic. This machine has no Ftst key, hence "absent".
    EXPECT_EQ(modesOf(files.file("machine")), "mode=1 mode=0 ftst=absent\n");
    // The stored profile still says fan1=50% and is still active, although fan 1 is automatic:
    // AUTOFAN changed the fan, not the profile.
    EXPECT_EQ(daemon->request("PROFILE LIST"),
              "OK profiles=1 active=quiet boot=none ac=none battery=none | quiet: fan0=40% "
              "fan1=50%\n");
    // The history tells the profile applied, and the session's commands.
    const std::string events = daemon->request("EVENTS 600");
    EXPECT_NE(events.find("Z profile name=quiet applied=2 why=use"), std::string::npos) << events;
    EXPECT_NE(events.find("Z command fan=0 by=session word=SETFAN setting=80%"), std::string::npos)
        << events;
    // AUTO ends the profile: a session's end then hands its fans back.
    EXPECT_EQ(daemon->request("AUTO"), "OK fans=automatic\n");
    {
        OpenSession later(*daemon);
        EXPECT_EQ(later.ask("SETFAN 0 80"),
                  "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0");
    }
    // The same SETFAN 0 80 as before, but with no active profile fan 0 goes to the system instead
    // of to a 40% setting.
    EXPECT_TRUE(heldBecomes(*daemon, "OK held=0")) << daemon->request("HELD");
    EXPECT_NE(daemon->request("PROFILE LIST").find("active=none"), std::string::npos);
}

TEST(Profiles, AFreshDaemonAppliesTheBootProfileAndSaysWhatItSkipped) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    // One good entry and two with something this machine lacks: sensor TZZZ and fan 4. The unknown
    // sensor costs fan 1 that sensor alone, as its curve still runs on TC0P, while the entry for
    // fan 4 is skipped whole; hence fans=2. The file has to be in place before the daemon starts,
    // since the boot profile is applied at the start.
    files.write("profiles.json", R"({"version": 1, "boot": "night", "profiles": {"night": {"fans": [
        {"fan": 0, "share": 30}, {"fan": 1, "curve": "TC0P,TZZZ 40:0,80:100"},
        {"fan": 4, "rpm": 2000}]}}})");
    ::chmod(files.file("profiles.json").c_str(), 0600);
    ProfileDaemon daemon(files);
    EXPECT_TRUE(daemon->process().waitForStderr(
        "profile night applied (boot) fans=2 skipped=sensor:TZZZ,fan4"))
        << daemon->process().stderrText();
    // HELD names a curve just as "curve", without its sensors or points.
    EXPECT_TRUE(heldBecomes(*daemon,
                            "OK held=2 | fan0: setting=30% reasserted=0 owner=profile:night | "
                            "fan1: setting=curve reasserted=0 owner=profile:night"))
        << daemon->request("HELD");
    EXPECT_NE(daemon->request("PROFILE LIST").find("active=night boot=night"), std::string::npos);
}

// The boot profile comes after the hand-back of what a daemon that died left
// manual: the dead daemon's fans go back, the profile's are set.
TEST(Profiles, TheBootProfileFollowsTheHandBackOfADeadDaemonsFans) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    {
        ProfileDaemon first(files);
        ASSERT_EQ(first->request("PROFILE SET quiet 1 40"), "OK profile=quiet fan1=40%\n");
        ASSERT_EQ(first->request("PROFILE BOOT quiet"), "OK boot=quiet\n");
        // Sets both fans by a plain request, at a speed other than the profile's, so that the
        // checks on the second daemon can tell the old 60% from the profile's 40%.
        ASSERT_EQ(first->request("SET 60"),
                  "OK fan_power=60% fans=2 targets=4420,4093rpm mode=manual\n");
        // SIGKILL cannot be caught, so the daemon has no chance to hand its fans back; the next
        // line makes sure that both are still manual.
        first->process().stop(SIGKILL);
        EXPECT_EQ(modesOf(files.file("machine")), "mode=1 mode=1 ftst=absent\n");
    }
    ProfileDaemon second(files);
    EXPECT_TRUE(
        heldBecomes(*second, "OK held=1 | fan1: setting=40% reasserted=0 owner=profile:quiet"))
        << second->request("HELD");
    // Fan 0 is the proof of the hand-back: the profile does not name it, so nothing but the
    // hand-back could have made it automatic.
    EXPECT_EQ(modesOf(files.file("machine")), "mode=0 mode=1 ftst=absent\n");
}

TEST(Profiles, APowerSourceNoticeSwitchesToItsProfile) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    ProfileDaemon daemon(files);
    ASSERT_EQ(daemon->request("PROFILE SET plugged all 70"),
              "OK profile=plugged fan0=70% fan1=70%\n");
    // A profile of automatic fans is still a profile: once applied it holds no fan, yet it is
    // listed as active and its two fans count as applied.
    ASSERT_EQ(daemon->request("PROFILE SET unplugged all auto"),
              "OK profile=unplugged fan0=auto fan1=auto\n");
    ASSERT_EQ(daemon->request("PROFILE POWER ac=plugged battery=unplugged"),
              "OK ac=plugged battery=unplugged\n");
    sendPowerNotice(files.file("power"), "ac");
    EXPECT_TRUE(heldBecomes(*daemon,
                            "OK held=2 | fan0: setting=70% reasserted=0 owner=profile:plugged | "
                            "fan1: setting=70% reasserted=0 owner=profile:plugged",
                            2))
        << daemon->request("HELD");
    sendPowerNotice(files.file("power"), "battery");
    EXPECT_TRUE(heldBecomes(*daemon, "OK held=0", 2)) << daemon->request("HELD");
    EXPECT_EQ(modesOf(files.file("machine")), "mode=0 mode=0 ftst=absent\n");
    EXPECT_NE(daemon->request("PROFILE LIST").find("active=unplugged"), std::string::npos);
    EXPECT_TRUE(daemon->process().waitForStderr("profile unplugged applied (battery) fans=2"));
    // The guard refuses a profile below full speed as it refuses such a set.
    sendPowerNotice(files.file("power"), "thermal heavy");
    // The notice travels by the FIFO and the requests by the socket, so their order is not fixed.
    // Waiting for the guard keeps PROFILE USE from arriving before it.
    EXPECT_TRUE(
        eventually([&] { return daemon->request("GUARD").rfind("OK guard=thermal", 0) == 0; }, 5));
    EXPECT_EQ(daemon->request("PROFILE USE plugged"), "ERROR thermal_guard\n");
    // Accepted under the same guard that refused plugged at 70%, because it hands the fans to the
    // system and sets no speed.
    EXPECT_EQ(daemon->request("PROFILE USE unplugged"), "OK profile=unplugged applied=2\n");
}

// While the system has the fans for the sleep nothing is set: the profile
// of a power source noticed then is applied after the wake.
TEST(Profiles, APowerSourceNoticedDuringSleepIsAppliedAfterTheWake) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    ProfileDaemon daemon(files);
    ASSERT_EQ(daemon->request("PROFILE SET plugged 0 70"), "OK profile=plugged fan0=70%\n");
    ASSERT_EQ(daemon->request("PROFILE POWER ac=plugged"), "OK ac=plugged battery=none\n");
    sendPowerNotice(files.file("power"), "sleep");
    // The power source must change after the daemon has given the fans up; without this wait the
    // ac notice could be handled as if the machine were awake.
    ASSERT_TRUE(daemon->process().waitForStderr("power: sleep acknowledged"));
    sendPowerNotice(files.file("power"), "ac");
    // Gives a wrong early switch time to show. Polling would not do, as HELD is already "held=0"
    // and would match at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(daemon->request("HELD"), "OK held=0\n");
    EXPECT_EQ(modesOf(files.file("machine")), "mode=0 mode=0 ftst=absent\n");
    sendPowerNotice(files.file("power"), "wake");
    // The limit leaves room for the pause after a wake: the sleep test in kept_settings_test.cpp
    // expects at least 5 s before settings are applied again.
    EXPECT_TRUE(heldBecomes(*daemon,
                            "OK held=1 | fan0: setting=70% reasserted=0 owner=profile:plugged", 10))
        << daemon->request("HELD");
    // The reason logged is still the power source, although the wake is what let the profile be
    // applied.
    EXPECT_TRUE(daemon->process().waitForStderr("profile plugged applied (ac) fans=1"));
}

// A session that ends while the Mac sleeps hands its fan to the profile
// without a write: the wake applies the profile's setting.
TEST(Profiles, ASessionEndingDuringSleepLeavesItsFanToTheProfileForTheWake) {
    FANHELPER_REQUIRE_ROOT();
    TempDir files;
    files.write("machine", exampleMachine("intel-2fan"));
    ProfileDaemon daemon(files);
    ASSERT_EQ(daemon->request("PROFILE SET quiet 0 40"), "OK profile=quiet fan0=40%\n");
    ASSERT_EQ(daemon->request("PROFILE USE quiet"), "OK profile=quiet applied=1\n");
    const std::string quiet = "OK held=1 | fan0: setting=40% reasserted=0 owner=profile:quiet";
    // Taken while the profile's 40% is in force and before the session changes it, to compare with
    // the target after the wake.
    const std::string quietTarget = keyFields(files.file("machine"), "F0Tg");
    {
        OpenSession app(*daemon);
        EXPECT_EQ(app.ask("SETFAN 0 80"),
                  "OK fan_power=80% fans=1 targets=5174rpm mode=manual fan=0");
        // The session still holds fan 0 when the sleep begins; its connection closes at the end of
        // this block, after the acknowledgement.
        sendPowerNotice(files.file("power"), "sleep");
        ASSERT_TRUE(daemon->process().waitForStderr("power: sleep acknowledged"));
    }
    // HELD tells what is to be applied, not what the fan does now: it already names the profile's
    // 40%, while the next check finds fan 0 automatic.
    EXPECT_TRUE(heldBecomes(*daemon, quiet)) << daemon->request("HELD");
    EXPECT_EQ(modesOf(files.file("machine")), "mode=0 mode=0 ftst=absent\n");
    sendPowerNotice(files.file("power"), "wake");
    EXPECT_TRUE(daemon->process().waitForStderr("power: wake re-applied=1"));
    EXPECT_EQ(daemon->request("HELD"), quiet + "\n");
    // HELD shows just the daemon's record. The key shows the speed written: a wake that applied
    // the session's setting would have left the target for 80%, 5174 rpm.
    EXPECT_EQ(keyFields(files.file("machine"), "F0Tg"), quietTarget);
}

// A file that cannot be used is logged and put aside; the daemon serves
// without profiles and saves new ones in a fresh file.
TEST(Profiles, AnUnusableFileIsPutAsideAndTheDaemonRunsWithoutProfiles) {
    FANHELPER_REQUIRE_ROOT();  // the daemon admits root alone
    // Two ways to be unusable: JSON that breaks off, and JSON that parses but has a number where
    // the list of fans belongs. Each gets its own folder, so the file found aside comes from this
    // text.
    for (const char* text : {"{\"version\": 1, \"profiles\": {\"a\": {\"fans\": [",
                             "{\"version\": 1, \"profiles\": {\"a\": {\"fans\": 7}}}"}) {
        TempDir files;
        files.write("machine", exampleMachine("intel-2fan"));
        files.write("profiles.json", text);
        ::chmod(files.file("profiles.json").c_str(), 0600);
        ProfileDaemon daemon(files);
        EXPECT_TRUE(daemon->process().waitForStderr("profiles file " + files.file("profiles.json") +
                                                    " not read ("))
            << daemon->process().stderrText();
        EXPECT_EQ(daemon->request("PROFILE LIST"),
                  "OK profiles=0 active=none boot=none ac=none battery=none\n");
        bool keptAside = false;
        // The end of the new name is not fixed, so the folder is searched by prefix. The content
        // must equal the original, so that nothing the user wrote is lost.
        for (const auto& entry : std::filesystem::directory_iterator(files.path())) {
            keptAside = keptAside ||
                        (entry.path().filename().string().rfind("profiles.json.bad-", 0) == 0 &&
                         files.read(entry.path().filename()) == text);
        }
        EXPECT_TRUE(keptAside);
        EXPECT_EQ(daemon->request("PROFILE SET a 0 auto"), "OK profile=a fan0=auto\n");
        // The first change writes a new file under the old name, which shows that the unusable one
        // no longer stands in the way.
        EXPECT_NE(files.read("profiles.json").find("\"version\": 1"), std::string::npos);
    }
}

}  // namespace
}  // namespace fanhelper::testing
