// How the daemon ends: the signals it honours whatever its parent left in
// force.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/process_nice.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

/// The daemon started by a parent that blocked `blocked` before exec, as a
/// careless supervisor might. The test reaps it.
class DaemonUnderParent {
  public:
    explicit DaemonUnderParent(int blocked) : socketPath_(dir_.file("s")) {
        const std::string machine = dir_.write("machine", defaultMachineText());
        const std::string log = dir_.file("stderr");
        pid_ = fork();
        if (pid_ == 0) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, blocked);
            sigprocmask(SIG_BLOCK, &set, nullptr);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            const std::string sim = "TARNWICK_SMC_SIM=" + machine;
            const std::string perf = "TARNWICK_PERF_STATE=" + dir_.file("perf");
            const std::string binary = helperBinary();
            char* argv[] = {const_cast<char*>(binary.c_str()), const_cast<char*>("--daemon"),
                            const_cast<char*>("--socket"), const_cast<char*>(socketPath_.c_str()),
                            nullptr};
            char* env[] = {const_cast<char*>(sim.c_str()), const_cast<char*>(perf.c_str()),
                           nullptr};
            execve(argv[0], argv, env);
            _exit(127);
        }
    }
    ~DaemonUnderParent() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool ready() {
        for (int attempt = 0; attempt < 400; ++attempt) {
            if (dir_.read("stderr").find(" ready socket=") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    /// The wait status once the process ended within `seconds`, else nothing.
    std::optional<int> waitEnd(double seconds) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }

    pid_t pid() const { return pid_; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    std::string socketPath_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(DaemonStop, ASigtermBlockedByTheParentStillStopsTheDaemon) {
    DaemonUnderParent daemon(SIGTERM);
    ASSERT_TRUE(daemon.ready()) << daemon.dir().read("stderr");
    kill(daemon.pid(), SIGTERM);
    const std::optional<int> status = daemon.waitEnd(10);
    ASSERT_TRUE(status.has_value()) << "only SIGKILL could stop it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// A SET under way when SIGTERM comes is rolled back and its client told so;
// the daemon then leaves without its socket file, with status 0, the modes
// reading automatic again by then.
TEST(DaemonStop, ASetUnderWayIsRolledBackAndItsClientToldSo) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    auto reply =
        std::async(std::launch::async, [&] { return roundTrip(daemon.socketPath(), "SET 60\n"); });
    // The default machine's first fan spends 1.6 s on its plain mode write.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(reply.get(), "ERROR interrupted\n");
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    EXPECT_FALSE(exists(daemon.socketPath()));
    EXPECT_EQ(modesOf(daemon.dir().file("machine")), "mode=0 mode=0 ftst=0\n");
}

// A client still sending its request does not hold the stop for its twelve
// seconds: launchd's SIGKILL comes once the job's exit timeout has passed
// after SIGTERM, and the fans need that time. The unfinished request goes unanswered.
TEST(DaemonStop, AClientStillSendingDoesNotDelayTheStop) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    const int client = connectTo(daemon.socketPath());
    ASSERT_GE(client, 0);
    ASSERT_EQ(write(client, "PI", 2), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
    char reply[64];
    EXPECT_EQ(read(client, reply, sizeof reply), 0);
    close(client);
}

// What the daemon changed goes back when it is stopped: the fans its SET
// left manual, Ftst, and the priority performance mode lowered.
TEST(DaemonStop, TheFansItHeldAndTheProcessesItLoweredGoBack) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    BackgroundProcess child("/bin/sleep", {"60"});
    const int nice = niceOf(child.pid());
    ASSERT_EQ(daemon.request("SET 60"),
              "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    ASSERT_EQ(daemon.request("PERF ON " + std::to_string(child.pid())),
              "OK perf_on lowered=1 pids=" + std::to_string(child.pid()) + "\n");
    EXPECT_TRUE(exists(daemon.dir().file("perf.fans")));
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    EXPECT_EQ(modesOf(daemon.dir().file("machine")), "mode=0 mode=0 ftst=0\n");
    EXPECT_EQ(niceOf(child.pid()), nice);
    EXPECT_FALSE(exists(daemon.dir().file("perf.fans")));
    EXPECT_FALSE(exists(daemon.socketPath()));
}

// A daemon on the machine and the state-file folder of `first`.
RunningDaemon::Options successorOf(const RunningDaemon& first) {
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    options.env = {"TARNWICK_SMC_SIM=" + first.dir().file("machine"),
                   "TARNWICK_PERF_STATE=" + first.dir().file("perf")};
    return options;
}

// The command line on the daemon's machine.
int runOnMachineOf(const RunningDaemon& daemon, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + daemon.dir().file("machine")};
    return runHelper(arguments, options).exitStatus;
}

std::string recordLine(RunningDaemon& daemon, const std::string& fans, int ftst) {
    return "pid " + std::to_string(daemon.process().pid()) + " fans " + fans + " ftst " +
           std::to_string(ftst) + "\n";
}

// The daemon's SETFAN 0 wrote Ftst; the command line's fan 1 still needs it,
// so stopping the daemon returns fan 0 alone and leaves the unlock.
TEST(DaemonStop, OnlyTheDaemonsOwnFansGoBackAndAnUnlockStillNeededStays) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    ASSERT_EQ(daemon.request("SETFAN 0 60"),
              "OK fan_power=60% fans=1 targets=3360rpm mode=manual fan=0\n");
    ASSERT_EQ(runOnMachineOf(daemon, {"set", "--fan", "1", "60"}), 0);
    EXPECT_EQ(daemon.dir().read("perf.fans"), recordLine(daemon, "0", 1));
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    EXPECT_EQ(modesOf(daemon.dir().file("machine")), "mode=0 mode=1 ftst=1\n");
    EXPECT_FALSE(exists(daemon.dir().file("perf.fans")));
}

// AUTOFAN takes its fan off the record; the record goes with the last one.
TEST(DaemonStop, AutofanTakesItsFanOffTheRecord) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    ASSERT_EQ(daemon.request("SETFAN 0 60"),
              "OK fan_power=60% fans=1 targets=3360rpm mode=manual fan=0\n");
    ASSERT_EQ(daemon.request("SETRPM 1 3000"),
              "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=1\n");
    EXPECT_EQ(daemon.dir().read("perf.fans"), recordLine(daemon, "0,1", 1));
    ASSERT_EQ(daemon.request("AUTOFAN 0"), "OK fan=0 mode=automatic\n");
    EXPECT_EQ(daemon.dir().read("perf.fans"), recordLine(daemon, "1", 1));
    ASSERT_EQ(daemon.request("AUTOFAN 1"), "OK fan=1 mode=automatic\n");
    EXPECT_FALSE(exists(daemon.dir().file("perf.fans")));
}

// The command line holds fan 0 (and wrote Ftst); a daemon killed after its
// SETFAN 1 is succeeded by one that returns fan 1 only.
TEST(DaemonStop, TheNextDaemonReturnsOnlyTheFanTheDeadOneHeld) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon first;
    ASSERT_EQ(runOnMachineOf(first, {"set", "--fan", "0", "60"}), 0);
    ASSERT_EQ(first.request("SETFAN 1 60"),
              "OK fan_power=60% fans=1 targets=3680rpm mode=manual fan=1\n");
    EXPECT_EQ(first.dir().read("perf.fans"), recordLine(first, "1", 0));
    first.process().stop(SIGKILL);

    RunningDaemon second(successorOf(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=1 mode=0 ftst=1\n");
    EXPECT_FALSE(exists(first.dir().file("perf.fans")));
}

// A record of the earlier "pid N" form names no fans: it stands for all of
// them, and for an Ftst to release once they are back.
TEST(DaemonStop, ARecordOfTheEarlierFormReturnsEveryFan) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon first;
    ASSERT_EQ(runOnMachineOf(first, {"set", "60"}), 0);
    first.process().stop(SIGKILL);
    BackgroundProcess gone("/usr/bin/true", {});  // macOS has no /bin/true
    gone.waitExit();
    const std::string record =
        first.dir().write("perf.fans", "pid " + std::to_string(gone.pid()) + "\n");
    ASSERT_EQ(chmod(record.c_str(), 0600), 0);

    RunningDaemon second(successorOf(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=0 mode=0 ftst=0\n");
    EXPECT_FALSE(exists(record));
}

// A daemon killed while it held the fans leaves its record; the next one
// hands the fans back before it serves, and removes the record.
TEST(DaemonStop, TheNextDaemonHandsBackTheFansOfOneThatDied) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon first;
    ASSERT_EQ(first.request("SET 60"),
              "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n");
    const std::string record = first.dir().file("perf.fans");
    struct stat info {};
    ASSERT_EQ(stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    first.process().stop(SIGKILL);
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=1 mode=1 ftst=1\n");

    RunningDaemon second(successorOf(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=0 mode=0 ftst=0\n");
    EXPECT_FALSE(exists(record));
}

/// intel-2fan: its modes take on the plain write, at once, so a SET there
/// takes a few hundredths of a second.
std::string quickMachine() {
    return readFileText(sourceDir() + "/examples/machines/intel-2fan.machine").value_or("");
}

// A second daemon on the state file of one that is alive does not throw its
// record away: it merges it, names itself in it, and hands those fans back
// with its own when it stops.
TEST(DaemonStop, ADaemonOnTheStateFileOfALiveOneHandsItsFansBackToo) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon first;
    // Each request opens the machine afresh.
    first.dir().write("machine", quickMachine());
    ASSERT_EQ(first.request("SET 60"),
              "OK fan_power=60% fans=2 targets=4420,4093rpm mode=manual\n");
    RunningDaemon second(successorOf(first));
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=1 mode=1 ftst=absent\n");
    EXPECT_EQ(first.dir().read("perf.fans"), recordLine(second, "0,1", 0));
    kill(second.process().pid(), SIGTERM);
    EXPECT_EQ(second.process().waitExit(20), 0);
    EXPECT_EQ(modesOf(first.dir().file("machine")), "mode=0 mode=0 ftst=absent\n");
    EXPECT_FALSE(exists(first.dir().file("perf.fans")));
}

// The fans did what was asked, so a record that cannot be written leaves the
// reply as it is; each failed write is one line of the log, naming the record
// and the error: one as each fan's engagement begins.
TEST(DaemonStop, ARecordThatCannotBeWrittenIsLoggedAndTheReplyStays) {
    FANHELPER_REQUIRE_ROOT();
    TempDir elsewhere;
    const std::string state = elsewhere.file("missing/perf");
    RunningDaemon::Options options;
    options.simulatedMachine = false;
    options.env = {"TARNWICK_PERF_STATE=" + state,
                   "TARNWICK_SMC_SIM=" + elsewhere.write("machine", quickMachine())};
    RunningDaemon daemon(options);
    EXPECT_EQ(daemon.request("SET 50"),
              "OK fan_power=50% fans=2 targets=4044,3744rpm mode=manual\n");
    const std::string line = "tarnwick-fanhelper daemon: held fans record not saved: open " +
                             state + ".fans: No such file or directory\n";
    EXPECT_EQ(daemon.process().stderrText(),
              "tarnwick-fanhelper v2 ready socket=" + daemon.socketPath() + " allowed_uid=0\n" +
                  line + line);
}

// Fans the command line set are not the daemon's: stopping it leaves them.
TEST(DaemonStop, FansSetByTheCommandLineAreLeftAlone) {
    FANHELPER_REQUIRE_ROOT();
    RunningDaemon daemon;
    ProcessOptions options;
    options.env = {"TARNWICK_SMC_SIM=" + daemon.dir().file("machine")};
    ASSERT_EQ(runHelper({"set", "60"}, options).exitStatus, 0);
    kill(daemon.process().pid(), SIGTERM);
    EXPECT_EQ(daemon.process().waitExit(20), 0);
    EXPECT_EQ(modesOf(daemon.dir().file("machine")), "mode=1 mode=1 ftst=1\n");
}

}  // namespace
}  // namespace fanhelper::testing
