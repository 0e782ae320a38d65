// Performance mode on real processes, through the public operations and the
// state file named by TARNWICK_PERF_STATE. The path is fixed at its first use
// in a process, so it is set once for this whole program, before any test.
#include "perf/performance_mode.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/process_nice.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::BackgroundProcess;
using testing::niceOf;
using testing::TempDir;

// Linux caps nice at 19, macOS at 20.
#ifdef __APPLE__
constexpr int kPlatformCeiling = 20;
#else
constexpr int kPlatformCeiling = 19;
#endif

// Borrowed from the environment below, which owns the directory. It is null before the
// environment's SetUp and after its TearDown, so only test code running in between may use it.
TempDir* stateDirectory = nullptr;

class PerfStateEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override {
        directory_ = std::make_unique<TempDir>();
        stateDirectory = directory_.get();
        // Only the path is set; the file itself is not created, so the first test starts without a
        // state. The final 1 replaces a value inherited from the shell.
        setenv("TARNWICK_PERF_STATE", directory_->file("perf").c_str(), 1);
    }
    void TearDown() override {
        // Cleared before the directory is destroyed, so the pointer does not outlive its target.
        stateDirectory = nullptr;
        directory_.reset();
    }

  private:
    std::unique_ptr<TempDir> directory_;
};

// The initialiser registers the environment before main runs, early enough for its SetUp to
// precede the tests. GoogleTest takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new PerfStateEnvironment);

/// A sleeping child at a chosen nice value, killed at the end of the test.
struct Sleeper {
    // The child is started by the member initialiser, so pid() is valid in the body. EXPECT is
    // used because ASSERT returns from the function, which a constructor does not allow.
    explicit Sleeper(int nice) : process("/bin/sleep", {"600"}) {
        EXPECT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(pid()), nice), 0);
    }
    int32_t pid() const { return static_cast<int32_t>(process.pid()); }
    BackgroundProcess process;
};

std::string stateText() {
    return stateDirectory->read("perf");
}

bool stateExists() {
    return access(perfStatePath().c_str(), F_OK) == 0;
}

class PerformanceMode : public ::testing::Test {
  protected:
    void SetUp() override {
        FANHELPER_REQUIRE_ROOT();  // renicing below the current value
    }
    // Keeps one test's records from reaching the next. When the test has already removed the file,
    // unlink just fails and the result is ignored.
    void TearDown() override { unlink(perfStatePath().c_str()); }
};

TEST_F(PerformanceMode, StatePathComesFromTheEnvironment) {
    EXPECT_EQ(perfStatePath(), stateDirectory->file("perf"));
}

TEST_F(PerformanceMode, LowersRecordsAndRestoresRealProcesses) {
    Sleeper first(0);
    Sleeper second(-3);
    // The kernel hands out the pids, so either child may have the smaller one. The reply and the
    // state file are in ascending pid order, and the expected texts have to follow it.
    int32_t low = std::min(first.pid(), second.pid());
    int32_t high = std::max(first.pid(), second.pid());
    int lowNice = low == first.pid() ? 0 : -3;
    int highNice = low == first.pid() ? -3 : 0;

    // The larger pid is given first and again at the end, which covers both sorting and the
    // removal of duplicates.
    EXPECT_EQ(applyPerformance({high, low, high}),
              "OK perf_on lowered=2 pids=" + std::to_string(low) + "," + std::to_string(high));
    // Lowering adds 12 to the nice value: 0 becomes 12 and -3 becomes 9.
    EXPECT_EQ(niceOf(first.pid()), 12);
    EXPECT_EQ(niceOf(second.pid()), 9);
    EXPECT_EQ(stateText(), std::to_string(low) + " " + std::to_string(lowNice) + " " +
                               std::to_string(lowNice + 12) + "\n" + std::to_string(high) + " " +
                               std::to_string(highNice) + " " + std::to_string(highNice + 12) +
                               "\n");
    struct stat info {};
    ASSERT_EQ(stat(perfStatePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);

    EXPECT_EQ(restorePerformanceEntries().value(), 2);
    EXPECT_EQ(niceOf(first.pid()), 0);
    EXPECT_EQ(niceOf(second.pid()), -3);
    EXPECT_FALSE(stateExists());
}

// On Linux setpriority(20) stores 19: the restore must still find the
// process at the recorded value.
TEST_F(PerformanceMode, ProcessCappedByThePlatformIsStillRestored) {
    Sleeper sleeper(10);
    EXPECT_EQ(applyPerformance({sleeper.pid()}),
              "OK perf_on lowered=1 pids=" + std::to_string(sleeper.pid()));
    EXPECT_EQ(niceOf(sleeper.pid()), kPlatformCeiling);
    // 10 + 12 would be 22, so the record has to hold the capped value the process really has.
    EXPECT_EQ(readPerformanceEntries(),
              (std::vector<PerfEntry>{{sleeper.pid(), 10, kPlatformCeiling}}));
    EXPECT_EQ(restorePerformanceEntries().value(), 1);
    EXPECT_EQ(niceOf(sleeper.pid()), 10);
}

TEST_F(PerformanceMode, ProcessAlreadyAtTheCeilingIsLeftOut) {
    Sleeper sleeper(kPlatformCeiling);
    EXPECT_EQ(applyPerformance({sleeper.pid()}), "OK perf_on lowered=0 pids=");
    EXPECT_FALSE(stateExists());
}

TEST_F(PerformanceMode, SecondRequestDoesNotStack) {
    Sleeper sleeper(1);
    applyPerformance({sleeper.pid()});
    // Without undoing the first request, this one would record 13 as the original value and raise
    // the process to the ceiling. The original 1 has to survive.
    EXPECT_EQ(applyPerformance({sleeper.pid()}),
              "OK perf_on lowered=1 pids=" + std::to_string(sleeper.pid()));
    EXPECT_EQ(niceOf(sleeper.pid()), 13);
    EXPECT_EQ(stateText(), std::to_string(sleeper.pid()) + " 1 13\n");
}

TEST_F(PerformanceMode, ProcessThatChangedItsNiceValueIsLeftAlone) {
    Sleeper changed(0);
    Sleeper untouched(0);
    applyPerformance({changed.pid(), untouched.pid()});
    // 15 differs from the recorded 12, so the restore must take it as someone else's choice and
    // count only the other process.
    ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(changed.pid()), 15), 0);

    EXPECT_EQ(restorePerformanceEntries().value(), 1);
    EXPECT_EQ(niceOf(changed.pid()), 15);
    EXPECT_EQ(niceOf(untouched.pid()), 0);
    EXPECT_FALSE(stateExists());
}

TEST_F(PerformanceMode, EmptyRequestRestoresAndWritesNoState) {
    Sleeper sleeper(0);
    applyPerformance({sleeper.pid()});
    EXPECT_EQ(applyPerformance({}), "OK perf_on lowered=0 pids=");
    EXPECT_EQ(niceOf(sleeper.pid()), 0);
    EXPECT_FALSE(stateExists());
}

TEST_F(PerformanceMode, ExitedProcessAndOwnPidAreLeftOut) {
    int32_t gone = 0;
    {
        // Leaving this block ends the child, which yields a pid that was real but no longer has a
        // process.
        Sleeper sleeper(0);
        gone = sleeper.pid();
    }
    Sleeper alive(0);
    // Read beforehand and not assumed to be 0, because the test program may itself have been
    // started at another nice value.
    int ownNice = niceOf(getpid());
    EXPECT_EQ(applyPerformance({gone, static_cast<int32_t>(getpid()), alive.pid()}),
              "OK perf_on lowered=1 pids=" + std::to_string(alive.pid()));
    EXPECT_EQ(niceOf(getpid()), ownNice);
}

TEST_F(PerformanceMode, RestoreWithoutStateFileRestoresNothing) {
    EXPECT_FALSE(stateExists());
    // A missing state file is a success with a count of 0, not an error.
    EXPECT_EQ(restorePerformanceEntries().value(), 0);
}

}  // namespace
}  // namespace fanhelper
