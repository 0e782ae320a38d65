#include "daemon/held_fans.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "daemon/server/request_handler.h"
#include "fans/discovery.h"
#include "fans/mode_access.h"
#include "sim/simulated_machine.h"
#include "smc/parameter_block.h"
#include "tests/support/counting_transport.h"
#include "tests/support/example_machines.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::FakeClock;
using testing::TempDir;

/// One simulated machine that every request and release of a test shares,
/// with a record file in a temporary folder. Fan 1's target cannot go above
/// 2000 rpm, so a set that plans more for it fails and rolls back.
struct Bench {
    Bench() {
        std::string text = defaultMachineText();
        const std::string clamp = "value=2000 clamp=0..6000";
        text.replace(text.find(clamp), clamp.size(), "value=2000 clamp=0..2000");
        auto transport = makeInMemoryMachine(text);
        EXPECT_TRUE(transport.ok());
        smc = SMC::create(transport.value());
    }

    SmcOpener opener() {
        return [this] { return smc; };
    }
    /// A request of the daemon, which keeps its account in `held`.
    std::string daemon(const std::string& request) {
        return handleDaemonRequest(request, opener(), sensorKeys, held);
    }
    /// A request of someone else (the command line): nobody keeps account.
    std::string other(const std::string& request) {
        return handleDaemonRequest(request, opener(), sensorKeys);
    }
    std::string record() const { return dir.read("perf.fans"); }
    std::string modes() {
        auto value = [this](const char* key) {
            auto read = smc->readNumber(key);
            return read ? std::to_string(static_cast<int>(*read)) : std::string("?");
        };
        return value("F0md") + value("F1md") + " ftst=" + value("Ftst");
    }

    FakeClock clock;
    TempDir dir;
    std::shared_ptr<SMC> smc;
    SensorKeyCache sensorKeys;
    HeldFans held{dir.file("perf.fans")};
};

std::string recordOf(const std::string& fans, int ftst) {
    return "pid " + std::to_string(getpid()) + " fans " + fans + " ftst " + std::to_string(ftst) +
           "\n";
}

std::string firstWord(const std::string& reply) {
    return reply.substr(0, reply.find(' '));
}

TEST(HeldFans, TheRecordFollowsEachFanCommandAndItsRollback) {
    FANHELPER_REQUIRE_ROOT();
    struct Step {
        std::string request;
        std::string reply;
        std::string record;
    };
    const Step steps[] = {
        {"SETFAN 0 60", "OK", recordOf("0", 1)},
        {"SETRPM 1 1500", "OK", recordOf("0,1", 1)},
        {"STATUS", "OK", recordOf("0,1", 1)},
        // Fan 1's target does not take: its rollback hands it back.
        {"SETFAN 1 60", "ERROR", recordOf("0", 1)},
        // Fan 0 is engaged again and handed back with fan 1.
        {"SET 60", "ERROR", ""},
        {"SETFAN 0 60", "OK", recordOf("0", 1)},
        {"AUTOFAN 1", "OK", recordOf("0", 1)},
        {"AUTO", "OK", ""},
    };
    Bench bench;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.request);
        EXPECT_EQ(firstWord(bench.daemon(step.request)), step.reply);
        EXPECT_EQ(bench.record(), step.record);
    }
    struct stat info {};
    bench.daemon("SETFAN 0 60");
    ASSERT_EQ(stat(bench.dir.file("perf.fans").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// What the daemon holds goes back, and Ftst only when the daemon wrote it and
// no fan still needs it.
TEST(HeldFans, ReleaseReturnsTheHeldFansAndOnlyAnUnlockOfItsOwn) {
    FANHELPER_REQUIRE_ROOT();
    struct Case {
        const char* name;
        std::vector<std::pair<bool, std::string>> requests;  // true: the daemon's
        std::string modes;
    };
    const Case cases[] = {
        {"the daemon's unlock, needed by another's fan",
         {{true, "SETFAN 0 60"}, {false, "SETFAN 1 10"}},
         "01 ftst=1"},
        {"the daemon's unlock, needed by nobody", {{true, "SETFAN 0 60"}}, "00 ftst=0"},
        // The failed SET needed no unlock of its own, so its rollback left
        // the one the daemon had written.
        {"the daemon's unlock, left by a rollback with nothing held",
         {{true, "SETFAN 0 60"}, {true, "SET 60"}},
         "00 ftst=0"},
        {"another's unlock, needed by nobody now",
         {{false, "SETFAN 1 10"}, {true, "SETFAN 0 60"}, {false, "AUTOFAN 1"}},
         "00 ftst=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        for (const auto& [daemons, request] : c.requests) {
            (void)(daemons ? bench.daemon(request) : bench.other(request));
        }
        // A rollback's mode writes show only after the machine's delay.
        bench.clock.advance(1);
        (void)bench.held.release(bench.opener(), commandHandBack(now()));
        EXPECT_EQ(bench.modes(), c.modes);
        EXPECT_FALSE(bench.held.holding());
        EXPECT_EQ(bench.record(), "");
    }
}

// Another's SET left both fans manual with Ftst set; what a dead daemon's
// record names goes back. A record that cannot be read, or is of the earlier
// "pid N" form, stands for every fan and an Ftst of its own.
TEST(HeldFans, ALeftoverRecordOfADeadDaemonReturnsWhatItNames) {
    FANHELPER_REQUIRE_ROOT();
    struct Case {
        std::string record;
        std::string modes;
        std::string recordAfter;
    };
    const Case cases[] = {
        {"pid 1 fans 1 ftst 0\n", "10 ftst=1", ""},
        {"pid 1 fans 0,1 ftst 0\n", "00 ftst=1", ""},
        {"pid 1 fans 1,7 ftst 1\n", "10 ftst=1", ""},
        {"pid 1 fans all ftst 1\n", "00 ftst=0", ""},
        {"pid 1\n", "00 ftst=0", ""},
        {"pid 1 fans 0,x ftst 0\n", "00 ftst=0", ""},
        {"garbage\n", "00 ftst=0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        Bench bench;
        ASSERT_EQ(firstWord(bench.other("SET 10")), "OK");
        const std::string path = bench.dir.write("perf.fans", c.record);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        bench.held.adoptLeftover(bench.opener());
        EXPECT_EQ(bench.modes(), c.modes);
        EXPECT_EQ(bench.record(), c.recordAfter);
    }
}

// A record that is there but cannot be read (here its open fails with
// EMFILE) is not taken as no record: it stands for every fan and an Ftst of
// its own, and the failure is logged.
TEST(HeldFans, ARecordThereThatCannotBeReadStandsForEveryFan) {
    FANHELPER_REQUIRE_ROOT();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // In a scope of its own, so that the bench's directory goes before
        // the child exits without running destructors.
        bool passed = false;
        {
            Bench bench;
            const bool set = firstWord(bench.other("SET 10")) == "OK";
            const std::string path = bench.dir.write("perf.fans", "pid 1 fans 1 ftst 0\n");
            std::vector<std::string> logged;
            HeldFans held(path, [&](std::string_view line) { logged.emplace_back(line); });
            const int lowestFree = dup(0);
            close(lowestFree);
            struct rlimit before {};
            getrlimit(RLIMIT_NOFILE, &before);
            struct rlimit none = before;
            none.rlim_cur = static_cast<rlim_t>(lowestFree);
            setrlimit(RLIMIT_NOFILE, &none);
            held.adoptLeftover(bench.opener());
            setrlimit(RLIMIT_NOFILE, &before);
            const bool told =
                !logged.empty() && logged[0].find(
                                       "held fans record not read, every fan taken as held: "
                                       "open ") != std::string::npos;
            passed = set && told && bench.modes() == "00 ftst=0";
        }
        _exit(passed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One exchange of the stop's hand-back fails, whichever it is (a read of
// discovery, a mode write, the release of Ftst): every fan still ends
// automatic, Ftst released and the record gone.
TEST(HeldFans, AStopsHandBackReturnsEveryFanWhicheverExchangeFailsOnce) {
    FANHELPER_REQUIRE_ROOT();
    long cleanExchanges = 0;
    for (long failing = 0;; ++failing) {
        SCOPED_TRACE("exchange " + std::to_string(failing));
        FakeClock clock;
        TempDir dir;
        auto machine = makeInMemoryMachine(defaultMachineText());
        ASSERT_TRUE(machine.ok());
        auto counting = std::make_shared<testing::CountingTransport>(machine.value());
        std::shared_ptr<SMC> smc = SMC::create(counting);
        SmcOpener opener = [smc] { return smc; };
        SensorKeyCache sensorKeys;
        HeldFans held(dir.file("perf.fans"), [](std::string_view) {});
        ASSERT_EQ(firstWord(handleDaemonRequest("SET 60", opener, sensorKeys, held)), "OK");
        ASSERT_EQ(dir.read("perf.fans"), recordOf("0,1", 1));
        const long before = counting->exchanges;
        counting->failAt = failing == 0 ? 0 : before + failing;
        const HandBackResult result = held.release(opener, stopHandBack(now()));
        EXPECT_TRUE(result.complete())
            << result.notReturnedList() << " "
            << (result.notReturned.empty() ? "" : result.notReturned[0].failure);
        const long used = counting->exchanges - before;
        counting->failAt = 0;
        clock.advance(1);
        EXPECT_EQ(smc->readNumber("F0md"), 0);
        EXPECT_EQ(smc->readNumber("F1md"), 0);
        EXPECT_EQ(smc->readNumber("Ftst"), 0);
        EXPECT_EQ(dir.read("perf.fans"), "");
        if (failing == 0) {
            cleanExchanges = used;
        } else if (failing > cleanExchanges) {
            break;
        }
    }
    EXPECT_GT(cleanExchanges, 10);
}

// A record naming a process that is alive is not thrown away, whoever that
// is: a second daemon on the same state file, a program given the pid of a
// daemon that died, a daemon killed but not yet reaped (a zombie answers
// kill(pid, 0)). Its fans join this daemon's and go back with them, whether
// it was there at start or written while this daemon ran.
TEST(HeldFans, ARecordOfALiveProcessIsMergedAndItsFansGoBackWithTheDaemonsOwn) {
    FANHELPER_REQUIRE_ROOT();
    const pid_t zombie = fork();
    if (zombie == 0) {
        _exit(0);
    }
    ASSERT_GT(zombie, 0);
    siginfo_t exited{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &exited, WEXITED | WNOWAIT), 0);
    for (const pid_t holder : {getppid(), zombie}) {
        SCOPED_TRACE(holder == zombie ? "a zombie" : "a live process");
        const std::string foreign = "pid " + std::to_string(holder) + " fans 1 ftst 1\n";
        {
            SCOPED_TRACE("found at start");
            Bench bench;
            ASSERT_EQ(firstWord(bench.other("SET 10")), "OK");
            ASSERT_EQ(chmod(bench.dir.write("perf.fans", foreign).c_str(), 0600), 0);
            bench.held.adoptLeftover(bench.opener());
            // Left as they are while this daemon runs, and named as its own.
            EXPECT_EQ(bench.modes(), "11 ftst=1");
            EXPECT_EQ(bench.record(), recordOf("1", 1));
            EXPECT_EQ(firstWord(bench.daemon("SETFAN 0 60")), "OK");
            EXPECT_EQ(bench.record(), recordOf("0,1", 1));
            bench.clock.advance(1);
            (void)bench.held.release(bench.opener(), commandHandBack(now()));
            EXPECT_EQ(bench.modes(), "00 ftst=0");
            EXPECT_EQ(bench.record(), "");
        }
        {
            SCOPED_TRACE("written while running");
            Bench bench;
            EXPECT_EQ(firstWord(bench.daemon("SETFAN 0 60")), "OK");
            EXPECT_EQ(firstWord(bench.other("SETFAN 1 10")), "OK");
            ASSERT_EQ(chmod(bench.dir.write("perf.fans", foreign).c_str(), 0600), 0);
            EXPECT_EQ(firstWord(bench.daemon("AUTOFAN 0")), "OK");
            EXPECT_EQ(bench.record(), recordOf("1", 1));
            bench.clock.advance(1);
            (void)bench.held.release(bench.opener(), commandHandBack(now()));
            EXPECT_EQ(bench.modes(), "00 ftst=0");
            EXPECT_EQ(bench.record(), "");
        }
    }
    waitpid(zombie, nullptr, 0);
}

// The fans did what was asked, so the reply stays; a record that cannot be
// written is logged, naming the path and the error, and written again before
// the next engagement, whether or not what is held changes.
TEST(HeldFans, ARecordThatCannotBeWrittenIsLoggedAndWrittenAgainLater) {
    FANHELPER_REQUIRE_ROOT();
    Bench bench;
    std::vector<std::string> logged;
    const std::string path = bench.dir.file("gone/perf.fans");
    HeldFans held(path, [&](std::string_view line) { logged.emplace_back(line); });
    auto daemon = [&](const std::string& request) {
        return handleDaemonRequest(request, bench.opener(), bench.sensorKeys, held);
    };
    const std::string line = "tarnwick-fanhelper daemon: held fans record not saved: open " + path +
                             ": No such file or directory";
    // Fan 0 is recorded as its engagement begins, and again with Ftst.
    EXPECT_EQ(daemon("SETFAN 0 60"), "OK fan_power=60% fans=1 targets=3360rpm mode=manual fan=0");
    EXPECT_EQ(logged, std::vector<std::string>(2, line));
    EXPECT_EQ(firstWord(daemon("SETFAN 0 70")), "OK");
    EXPECT_EQ(logged, std::vector<std::string>(3, line));
    ASSERT_EQ(mkdir(bench.dir.file("gone").c_str(), 0700), 0);
    EXPECT_EQ(firstWord(daemon("SETFAN 0 80")), "OK");
    EXPECT_EQ(logged.size(), 3u);
    EXPECT_EQ(bench.dir.read("gone/perf.fans"), recordOf("0", 1));
}

/// Passes every exchange on, and after each write calls `afterWrite`: the
/// moment a daemon killed just after that write leaves the machine in.
class WatchedTransport final : public SmcTransport {
  public:
    explicit WatchedTransport(std::shared_ptr<SmcTransport> inner) : inner_(std::move(inner)) {}
    OpenOutcome open() override { return inner_->open(); }
    void close(uint32_t connection) override { inner_->close(connection); }
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override {
        const int32_t code = inner_->exchange(connection, request, reply, replySize);
        if (request[block::commandOffset] == kSMCWriteBytes && afterWrite) {
            afterWrite();
        }
        return code;
    }
    std::function<void()> afterWrite;

  private:
    std::shared_ptr<SmcTransport> inner_;
};

using testing::exampleMachine;

// What a daemon killed during a fan command leaves: the machine file as it
// was then, and the record if there was one.
struct Leftover {
    std::string machine;
    std::string record;
};

// Whatever the moment a daemon is killed during a set, the next daemon finds
// every fan that may be manual named in the record, and hands each back, and
// Ftst with them: each fan is recorded before the first write that may put it
// in manual mode, Ftst before it is written, and a fan leaves the record only
// once the rollback has it reading automatic. Every write of each set is such
// a moment; the machines take their modes in each way there is (unlocked
// modes that show late, a plain write, a bit of FS! that shows late), and one
// set fails and rolls back.
TEST(HeldFans, WhereverADaemonIsKilledInASetTheNextOneHandsEveryFanBack) {
    FANHELPER_REQUIRE_ROOT();
    std::string clamped = defaultMachineText();
    const std::string clamp = "value=2000 clamp=0..6000";
    clamped.replace(clamped.find(clamp), clamp.size(), "value=2000 clamp=0..2000");
    std::string slowMask = exampleMachine("intel-fs-bitmask");
    slowMask.replace(slowMask.find("bytes=0000"), 10, "bytes=0000 delay=0.3");
    struct Run {
        const char* name;
        std::string machine;
        std::string request;
    };
    const Run runs[] = {
        {"default machine", defaultMachineText(), "SET 50"},
        {"default machine, one fan", defaultMachineText(), "SETFAN 1 50"},
        {"intel-2fan", exampleMachine("intel-2fan"), "SET 50"},
        {"FS! mask", slowMask, "SET 50"},
        {"default machine, rolled back", clamped, "SET 60"},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        FakeClock clock;
        TempDir dir;
        std::vector<Leftover> leftovers;
        {
            auto file = openMachineFile(dir.write("machine", run.machine));
            ASSERT_TRUE(file.ok());
            auto watched = std::make_shared<WatchedTransport>(file.value());
            watched->afterWrite = [&] {
                leftovers.push_back({dir.read("machine"), dir.read("perf.fans")});
            };
            std::shared_ptr<SMC> smc = SMC::create(watched);
            SensorKeyCache sensorKeys;
            HeldFans held(dir.file("perf.fans"));
            (void)handleDaemonRequest(
                run.request, [&] { return smc; }, sensorKeys, held);
        }
        ASSERT_GE(leftovers.size(), 2u);
        for (size_t kill = 0; kill < leftovers.size(); ++kill) {
            SCOPED_TRACE("killed after write " + std::to_string(kill + 1));
            TempDir next;
            const std::string machine = next.write("machine", leftovers[kill].machine);
            if (!leftovers[kill].record.empty()) {
                ASSERT_EQ(chmod(next.write("perf.fans", leftovers[kill].record).c_str(), 0600), 0);
            }
            auto file = openMachineFile(machine);
            ASSERT_TRUE(file.ok());
            std::shared_ptr<SMC> smc = SMC::create(file.value());
            // Written by this process, the record names it: a daemon that
            // died and whose pid its successor was given.
            HeldFans successor(next.file("perf.fans"));
            successor.adoptLeftover([&] { return smc; });
            clock.advance(2);
            for (const Fan& fan : discoverFans(*smc)) {
                EXPECT_EQ(readMode(*smc, fan), 0) << "fan " << fan.index;
            }
            EXPECT_EQ(smc->readNumber("Ftst").value_or(0), 0);
        }
    }
}

}  // namespace
}  // namespace fanhelper
