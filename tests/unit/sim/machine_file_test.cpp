/*
 * Drives simulated machines kept in text files through the SMC class, checking both the values
 * read back and the text left on disk. A test usually writes a small machine into a temporary
 * directory, opens it with openFile, then reads and writes keys; where two SMC objects or
 * processes take part, the file is the state they share. Tests of delays, ramps and reclaims
 * construct a FakeClock before opening the machine and move it by hand, so the times saved in the
 * file are exact. Three tests change file owners or the effective uid and so need root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

// ADD_FAILURE records a failed open but does not stop the test, so callers must check for null
// before using the result. An ASSERT macro would not compile here, since it returns without a
// value from a function that has to return a pointer.
std::shared_ptr<SMC> openFile(const std::string& path) {
    auto transport = openMachineFile(path);
    if (!transport) {
        ADD_FAILURE() << transport.error().diagnostic();
        return nullptr;
    }
    return SMC::create(std::move(transport).value());
}

// The comment line, the uneven spacing and the missing value= of F0Md all matter:
// AWriteRewritesOnlyItsOwnRecord compares the whole file byte for byte after its writes, and F0Md
// is expected to read as 0 until a write takes effect.
const char* const kTwoKeys =
    "# a hand-written machine\n"
    "machine model=\"Mac14,6\"\n"
    "key F0Tg   type=\"flt \" size=4 attr=0xd4 value=1800   clamp=0..6000\n"
    "key F0Md   type=\"ui8 \" size=1 attr=0xd4 delay=0.5\n"
    "key \"FS! \" type=ui16 size=2 bytes=0000\n";

TEST(MachineFile, MissingFileIsCreatedFromTheDefaultMachine) {
    TempDir dir;
    std::string path = dir.file("new.machine");
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    EXPECT_EQ(dir.read("new.machine"), defaultMachineText());
    EXPECT_EQ(smc->machineModel(), "Mac14,6");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits, leaving the permissions: the owner may write, everyone
    // else may only read.
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST(MachineFile, TwoTransportsSeeEachOthersWrites) {
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto first = openFile(path);
    auto second = openFile(path);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->readNumber("F0Tg"), 1800);
    // Both objects are already open and second has just read 1800, so a value it had kept from
    // then would fail the next check.
    ASSERT_TRUE(first->write("F0Tg", 2500).ok());
    EXPECT_EQ(second->readNumber("F0Tg"), 2500);
    ASSERT_TRUE(second->write("F0Tg", 3000).ok());
    EXPECT_EQ(first->readNumber("F0Tg"), 3000);
}

TEST(MachineFile, AWriteRewritesOnlyItsOwnRecord) {
    FakeClock clock(50);
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    // A four-byte float cannot hold 2398.8 exactly, yet the file must show the short decimal and
    // not the long digits of the nearest float.
    ASSERT_TRUE(smc->write("F0Tg", 2398.8).ok());
    ASSERT_TRUE(smc->write("F0Md", 1).ok());
    EXPECT_EQ(dir.read("m.machine"),
              "# a hand-written machine\n"
              "machine model=\"Mac14,6\"\n"
              "key F0Tg   type=\"flt \" size=4 attr=0xd4 value=2398.8   clamp=0..6000\n"
              "key F0Md   type=\"ui8 \" size=1 attr=0xd4 delay=0.5 value=0 pending=01@50.5\n"
              "key \"FS! \" type=ui16 size=2 bytes=0000\n");

    // Once due, the pending write is saved as the value by the next write.
    clock.advance(0.5);
    // 7000 lies above clamp=0..6000, so 6000 is saved. The clock is at exactly 50.5, which already
    // counts as due, so F0Md becomes value=1 and loses its pending= field although this write is
    // to another key.
    ASSERT_TRUE(smc->write("F0Tg", 7000).ok());
    EXPECT_EQ(dir.read("m.machine"),
              "# a hand-written machine\n"
              "machine model=\"Mac14,6\"\n"
              "key F0Tg   type=\"flt \" size=4 attr=0xd4 value=6000   clamp=0..6000\n"
              "key F0Md   type=\"ui8 \" size=1 attr=0xd4 delay=0.5 value=1\n"
              "key \"FS! \" type=ui16 size=2 bytes=0000\n");
}

TEST(MachineFile, PendingWritesAreSharedThroughTheFile) {
    FakeClock clock;
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto writer = openFile(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("F0Md", 1).ok());
    // Opened only after the write, so the pending byte and its due time can reach this object only
    // from what the writer saved.
    auto reader = openFile(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->readNumber("F0Md"), 0);
    clock.advance(0.5);
    EXPECT_EQ(reader->readNumber("F0Md"), 1);
}

TEST(MachineFile, AFanFollowingItsTargetAtARateIsSharedThroughTheFile) {
    FakeClock clock(100);
    TempDir dir;
    std::string path = dir.write(
        "m.machine",
        "key F0Tg type=\"flt \" size=4 value=1000\n"
        "key F0Ac type=\"flt \" size=4 follows=F0Tg follow-rate=500 value=1000  attr=0x80\n");
    auto writer = openFile(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write("F0Tg", 3000).ok());
    // Writing the target also touches its follower: since=100 marks when the ramp began and
    // value=1000 where it began. Any reader can work out the present speed from these two and
    // follow-rate=.
    EXPECT_EQ(dir.read("m.machine"),
              "key F0Tg type=\"flt \" size=4 value=3000\n"
              "key F0Ac type=\"flt \" size=4 follows=F0Tg follow-rate=500 value=1000 since=100  "
              "attr=0x80\n");
    clock.advance(1.5);
    auto reader = openFile(path);
    ASSERT_TRUE(reader);
    // 1000 + 500 * 1.5 = 1750, still short of the target of 3000.
    EXPECT_EQ(reader->readNumber("F0Ac"), 1750);
    // A new target mid-way: the speed turns from where it stands.
    ASSERT_TRUE(reader->write("F0Tg", 1200).ok());
    clock.advance(1);
    // The ramp restarts from 1750 at the time of the second write and now runs downwards: 1750 -
    // 500 * 1 = 1250.
    EXPECT_EQ(writer->readNumber("F0Ac"), 1250);
    clock.advance(10);
    // The last 50 units take a tenth of a second; after that the speed rests on the target and
    // does not run past it.
    EXPECT_EQ(writer->readNumber("F0Ac"), 1200);
}

TEST(MachineFile, AStalePendingWriteFromBeforeAClockRestartIsDue) {
    FakeClock clock(10);
    TempDir dir;
    std::string path =
        dir.write("m.machine", "key F0Md type=\"ui8 \" size=1 delay=0.5 pending=01@90000\n");
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    // With delay=0.5, a write made by now would be due at 10.5 at the latest. A due time of 90000
    // cannot come from this run of the clock, so the byte takes effect at once instead of blocking
    // the key for hours.
    EXPECT_EQ(smc->readNumber("F0Md"), 1);
}

// The reads a reclaim waits for are counted in the file, whichever process
// makes them, and the reclaim is saved in the key's own record.
TEST(MachineFile, AReclaimCountsTheReadsOfEveryProcess) {
    FakeClock clock(20);
    TempDir dir;
    // Builds the F0md record with only the changing fields left open, so each expected text
    // differs from the one before in nothing but the saved state.
    auto modeKey = [](const std::string& state) {
        return "key F0md type=\"ui8 \" size=1 " + state +
               " system-mode=3 reclaim-after-reads=2 reclaim-after-seconds=30\n";
    };
    const std::string unlock = "key Ftst type=\"ui8 \" size=1 value=0\n";
    std::string path = dir.write("m.machine", modeKey("value=0") + unlock);
    auto writer = openFile(path);
    auto reader = openFile(path);
    ASSERT_TRUE(writer && reader);
    ASSERT_TRUE(writer->write("F0md", 1).ok());
    // The write at time 20 starts both limits: 2 reads left, or time 20 + 30 = 50, whichever comes
    // first.
    EXPECT_EQ(dir.read("m.machine"), modeKey("value=1 reclaim-due=2@50") + unlock);
    EXPECT_EQ(reader->readNumber("F0md"), 1);
    EXPECT_EQ(dir.read("m.machine"), modeKey("value=1 reclaim-due=1@50") + unlock);
    // This read uses up the last count yet still returns 1. The switch to system-mode=3 is saved
    // with it and shows from the next read on.
    EXPECT_EQ(writer->readNumber("F0md"), 1);
    EXPECT_EQ(dir.read("m.machine"), modeKey("value=3") + unlock);
    EXPECT_EQ(reader->readNumber("F0md"), 3);

    // A reclaim written by hand, or left from before a clock restart, is due.
    dir.write("m.machine", modeKey("value=1 reclaim-due=-@90000"));
    // The dash gives no read count, and 90000 lies far beyond 20 + 30 = 50, the latest due time
    // this clock could have produced.
    EXPECT_EQ(reader->readNumber("F0md"), 3);
}

TEST(MachineFile, AnEditByHandIsSeenByTheNextExchange) {
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->readNumber("F0Tg"), 1800);
    dir.write("m.machine", "key F0Tg type=\"flt \" size=4 value=4321\n");
    EXPECT_EQ(smc->readNumber("F0Tg"), 4321);
    // The edited text no longer lists F0Md, so the set of keys must be taken afresh along with the
    // values.
    EXPECT_FALSE(smc->exists("F0Md"));
}

TEST(MachineFile, OpenFailsOnAFileThatCannotBeUsed) {
    TempDir dir;
    // A directory inside the temporary one, so that a lock file wrongly made
    // beside it would stay inside too.
    const std::string directory = dir.file("machines");
    ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
    struct Case {
        const char* comment;
        std::string path;
        // 0 stands for a problem with the file as a whole, which has no line to point at.
        int line;
        std::string problem;
    };
    // In the broken text the second FNum is both a repeat and without a type; the missing type is
    // what gets reported. The last case names a .tmp. path with this process's id because a new
    // machine is first made under that temporary name, and it is that open which fails.
    const Case cases[] = {
        // a parse error names its line
        {"broken", dir.write("broken.machine", "key FNum type=ui16 size=2\nkey FNum\n"), 2,
         "the key has no type= field"},
        // a directory is not a machine
        {"directory", directory, 0, "the machine file is not a regular file"},
        // the missing file cannot be created where there is no directory
        {"no directory", dir.file("none/x.machine"), 0,
         "cannot create the machine file: open " + dir.file("none/x.machine") + ".tmp." +
             std::to_string(getpid()) + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        // Called directly, since openFile would record the expected error as a test failure.
        auto opened = openMachineFile(c.path);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().file, c.path);
        EXPECT_EQ(opened.error().line, c.line);
        EXPECT_EQ(opened.error().problem, c.problem);
    }
    EXPECT_NE(access(dir.file("machines.lock").c_str(), F_OK), 0) << "a directory has no lock";
}

// A writer killed between its write and its rename leaves its temporary; the
// next process to open the machine removes it, though it may save nothing.
TEST(MachineFile, OpeningTheMachineRemovesTheTemporariesOfDeadWriters) {
    TempDir dir;
    const std::string path = dir.write("m.machine", kTwoKeys);
    // The number after .tmp. is the writer's process id. The parent of this test is still running,
    // so its temporary has to stay, while 4000000 stands for a writer that is gone.
    const std::string dead = dir.write("m.machine.tmp.4000000", "key F0Tg\n");
    const std::string alive = dir.write("m.machine.tmp." + std::to_string(getppid()), "x");
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    EXPECT_NE(access(dead.c_str(), F_OK), 0);
    EXPECT_EQ(access(alive.c_str(), F_OK), 0);
    EXPECT_EQ(smc->readNumber("F0Tg"), 1800);
}

TEST(MachineFile, AFileBrokenAfterOpenFailsTheExchangeWithADiagnostic) {
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    dir.write("m.machine", "key F0Tg\n");
    ::testing::internal::CaptureStderr();
    auto read = smc->read("F0Tg");
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(read.ok());
    // The result carries just a numeric code, so the file, line and problem are checked through
    // stderr. The cast is needed because the code is held as a signed 32-bit number, in which this
    // value is negative.
    EXPECT_EQ(read.error(), SMCError::callFailed(static_cast<int32_t>(0xE00002CA)));
    EXPECT_EQ(err, "tarnwick-fanhelper simulator: " + path + ":1: the key has no type= field\n");
}

TEST(MachineFile, AWriteThatCannotBeSavedIsReportedAsFailed) {
    FANHELPER_REQUIRE_ROOT();  // to switch the effective uid
    TempDir dir;
    std::string path = dir.write("m.machine", kTwoKeys);
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    ASSERT_EQ(seteuid(65534), 0);
    ::testing::internal::CaptureStderr();
    auto written = smc->write("F0Tg", 2000);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Root is restored before anything is asserted: a failed ASSERT returns at once and would
    // leave later tests running as uid 65534.
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), SMCError::callFailed(static_cast<int32_t>(0xE00002CA)));
    EXPECT_NE(err.find("tarnwick-fanhelper simulator: cannot save the machine file " + path),
              std::string::npos)
        << err;
    EXPECT_EQ(smc->readNumber("F0Tg"), 1800) << "the unsaved write is forgotten";
}

TEST(MachineFile, AnotherUserReadsARootMachineWithOrWithoutItsLockFile) {
    FANHELPER_REQUIRE_ROOT();  // to switch the effective uid
    TempDir dir;
    std::string locked = dir.write("locked.machine", kTwoKeys);
    ASSERT_TRUE(openFile(locked));  // leaves locked.machine.lock behind, owned by root
    std::string bare = dir.write("bare.machine", kTwoKeys);
    ASSERT_EQ(seteuid(65534), 0);
    auto viaLock = openMachineFile(locked);
    auto withoutLock = openMachineFile(bare);
    // Results are kept here and compared only after root is restored. An open that fails leaves
    // both empty, and an empty optional never equals 1800, so the checks below catch that too.
    std::optional<double> first;
    std::optional<double> second;
    if (viaLock && withoutLock) {
        first = SMC::create(std::move(viaLock).value())->readNumber("F0Tg");
        second = SMC::create(std::move(withoutLock).value())->readNumber("F0Tg");
    }
    ASSERT_EQ(seteuid(0), 0);
    EXPECT_EQ(first, 1800);
    EXPECT_EQ(second, 1800);
}

TEST(MachineFile, ASaveKeepsTheFilesModeOwnerAndLink) {
    FANHELPER_REQUIRE_ROOT();  // to give the file to another user
    TempDir dir;
    // A user's own machine, reached through a link, written by root (the
    // daemon): the user must still be able to read and write it afterwards.
    std::string path = dir.write("m.machine", kTwoKeys);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string link = dir.file("link.machine");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    auto smc = openFile(link);
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0Tg", 2500).ok());

    struct stat status {};
    // lstat looks at the link itself, whereas the stat below follows it to the file. A rename onto
    // the link's own path would have put a plain file in its place.
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_NE(dir.read("m.machine").find("value=2500"), std::string::npos) << dir.read("m.machine");
}

TEST(MachineFile, ConcurrentWritersLoseNoWrite) {
    TempDir dir;
    const int kWriters = 4;
    const int kWrites = 40;
    std::string text;
    // Names run from Wr00 to Wr30, four characters as a key name must be. Each writer has a key of
    // its own, so saving an older copy of the file would set back somebody else's record.
    for (int i = 0; i < kWriters; ++i) {
        text += "key Wr" + std::to_string(i) + "0 type=ui16 size=2 value=0\n";
    }
    std::string path = dir.write("m.machine", text);
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            auto transport = openMachineFile(path);
            auto smc = transport ? SMC::create(std::move(transport).value()) : nullptr;
            bool ok = smc != nullptr;
            for (int n = 1; ok && n <= kWrites; ++n) {
                ok = smc->write("Wr" + std::to_string(i) + "0", n).ok();
            }
            // _exit skips destructors and exit handlers, so a child does not destroy its copy of
            // the TempDir while others still use the directory, nor carry on into the rest of the
            // test run. Its outcome travels in the exit status, as a gtest failure recorded in a
            // child would not reach the parent.
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal is
        // ruled out first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto smc = openFile(path);
    ASSERT_TRUE(smc);
    for (int i = 0; i < kWriters; ++i) {
        EXPECT_EQ(smc->readNumber("Wr" + std::to_string(i) + "0"), kWrites) << "writer " << i;
    }
}

}  // namespace
}  // namespace fanhelper::testing
