// The performance-mode algorithm on its own, against a process table in
// memory whose nice ceiling can be macOS's 20 or Linux's 19.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "perf/performance_mode.h"
#include "perf/process_priority.h"
#include "platform/atomic_file.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

constexpr int32_t kOwnPid = 4242;

// A map from pid to nice value serves as the process table; a pid missing from it has no process.
// Tests steer it through refuseSet and beforeSet and check afterwards which pids were asked about.
class FakeProcesses final : public ProcessPriority {
  public:
    explicit FakeProcesses(std::map<int32_t, int32_t> nice, int32_t ceiling = 20)
        : nice_(std::move(nice)), ceiling_(ceiling), reportedCeiling_(ceiling) {}
    /// A platform that stores at most `ceiling` but says `reportedCeiling`.
    FakeProcesses(std::map<int32_t, int32_t> nice, int32_t ceiling, int32_t reportedCeiling)
        : nice_(std::move(nice)), ceiling_(ceiling), reportedCeiling_(reportedCeiling) {}

    std::optional<int32_t> niceValue(int32_t pid) override {
        // Noted before the lookup, so a pid without a process counts as touched too.
        touched.insert(pid);
        auto found = nice_.find(pid);
        if (found == nice_.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    // The order matters: an absent or refused pid returns before the hook runs, and the hook runs
    // while the table still holds the old value.
    bool setNiceValue(int32_t pid, int32_t nice) override {
        touched.insert(pid);
        auto found = nice_.find(pid);
        if (found == nice_.end() || refuseSet.count(pid) != 0) {
            return false;
        }
        if (beforeSet) {
            beforeSet(pid, found->second, nice);
        }
        // A value above the ceiling is stored capped and still reported as a success, so a caller
        // learns the real value only by reading it back.
        found->second = std::min(nice, ceiling_);
        return true;
    }
    bool exists(int32_t pid) override {
        touched.insert(pid);
        return nice_.count(pid) != 0;
    }
    int32_t ownPid() override { return kOwnPid; }
    // This is what the platform claims, which may be higher than what setNiceValue stores.
    int32_t highestNice() override { return reportedCeiling_; }

    // For the tests' own checks: it does not mark the pid as touched, and at() throws if the
    // process does not exist.
    int32_t nice(int32_t pid) const { return nice_.at(pid); }
    void renice(int32_t pid, int32_t value) { nice_[pid] = value; }
    void exit(int32_t pid) { nice_.erase(pid); }

    std::set<int32_t> touched;  // every pid any call was made for
    // Pids whose renice fails although the process exists and its nice value can be read.
    std::set<int32_t> refuseSet;
    /// Called by every setNiceValue that goes through, before it takes.
    std::function<void(int32_t pid, int32_t from, int32_t to)> beforeSet;

  private:
    std::map<int32_t, int32_t> nice_;
    int32_t ceiling_;
    int32_t reportedCeiling_;
};

struct PlanCase {
    const char* name;
    std::map<int32_t, int32_t> nice;  // the processes that exist, with their nice values
    std::set<int32_t> refuseSet;
    std::vector<int32_t> request;
    std::string reply;
    // Expected state file entries in ascending pid order: pid, original nice value, lowered nice
    // value.
    std::vector<PerfEntry> recorded;
    // The exact set of pids asked about, so a pid that should be dropped early must not even be
    // looked up.
    std::set<int32_t> touched;
};

// Pids 100 to 119, four more than the 16 a request may attempt.
std::map<int32_t, int32_t> twentyProcesses() {
    std::map<int32_t, int32_t> nice;
    for (int32_t pid = 100; pid < 120; ++pid) {
        nice[pid] = 0;
    }
    return nice;
}

// Descending, so that taking the first 16 as given would pick 119 down to 104 and not the 16
// smallest.
std::vector<int32_t> twentyPidsDescending() {
    std::vector<int32_t> pids;
    for (int32_t pid = 119; pid >= 100; --pid) {
        pids.push_back(pid);
    }
    return pids;
}

// Both ends are included: range(100, 115) holds 16 pids.
std::set<int32_t> range(int32_t first, int32_t last) {
    std::set<int32_t> pids;
    for (int32_t pid = first; pid <= last; ++pid) {
        pids.insert(pid);
    }
    return pids;
}

TEST(ApplyPerformancePlan, ChoosesLowersAndRecordsTheRightProcesses) {
    FANHELPER_REQUIRE_ROOT();
    std::vector<PerfEntry> firstSixteenBut105;
    for (int32_t pid = 100; pid < 116; ++pid) {
        // Pid 105 refuses its renice but still uses up one of the 16 places, so 15 entries remain
        // and 116 is not tried.
        if (pid != 105) {
            firstSixteenBut105.push_back({pid, 0, 12});
        }
    }
    // Targets are the old value plus 12, capped at 20: -20 gives -8, 8 gives exactly 20, and 15
    // would give 27 and gets 20. A process already at 20 is looked up but has nothing left to
    // raise, so it is neither recorded nor counted.
    const PlanCase cases[] = {
        {"duplicates, pids below 2 and the own pid are dropped",
         {{700, 0}, {1, 0}, {kOwnPid, 0}},
         {},
         {700, 700, 1, 0, -5, kOwnPid},
         "OK perf_on lowered=1 pids=700",
         {{700, 0, 12}},
         {700}},
        {"only the 16 smallest are attempted; a failure is not replaced by the 17th",
         twentyProcesses(),
         {105},
         twentyPidsDescending(),
         "OK perf_on lowered=15 pids=100,101,102,103,104,106,107,108,109,110,111,112,113,114,115",
         firstSixteenBut105,
         range(100, 115)},
        {"nice values to targets, with the ceiling of 20 and nice 20 left out",
         {{10, -20}, {11, 0}, {12, 5}, {13, 8}, {14, 15}, {15, 19}, {16, 20}, {17, -1}},
         {},
         {17, 16, 15, 14, 13, 12, 11, 10},
         "OK perf_on lowered=7 pids=10,11,12,13,14,15,17",
         {{10, -20, -8},
          {11, 0, 12},
          {12, 5, 17},
          {13, 8, 20},
          {14, 15, 20},
          {15, 19, 20},
          {17, -1, 11}},  // a genuine -1 is a value, not an error
         {10, 11, 12, 13, 14, 15, 16, 17}},
        {"a pid with no process is left out without an error",
         {{300, 0}},
         {},
         {299, 300, 301},
         "OK perf_on lowered=1 pids=300",
         {{300, 0, 12}},
         {299, 300, 301}},
        {"nothing eligible", {{1, 0}}, {}, {}, "OK perf_on lowered=0 pids=", {}, {}},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        FakeProcesses processes(c.nice);
        processes.refuseSet = c.refuseSet;
        EXPECT_EQ(applyPerformance(c.request, dir.file("state"), processes), c.reply);
        EXPECT_EQ(readPerformanceEntries(dir.file("state")), c.recorded);
        EXPECT_EQ(processes.touched, c.touched);
        for (const PerfEntry& entry : c.recorded) {
            // Ties the file to the table: the recorded value must be the one the process now has,
            // since a restore compares the two.
            EXPECT_EQ(processes.nice(entry.pid), entry.loweredNice);
        }
    }
}

TEST(ApplyPerformancePlan, WritesTheStateFileAsRootOnly) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    FakeProcesses processes({{512, 0}, {733, 10}});
    ASSERT_EQ(applyPerformance({733, 512}, dir.file("state"), processes),
              "OK perf_on lowered=2 pids=512,733");
    // Sorted by pid although 733 was requested first; its 10 + 12 is capped at 20.
    EXPECT_EQ(dir.read("state"), "512 0 12\n733 10 20\n");
    struct stat info {};
    ASSERT_EQ(stat(dir.file("state").c_str(), &info), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so they must be clear as well.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, 0u);
}

// Linux stores 19 when asked for 20; recording 20 would make the restore
// believe someone else changed the process, and it would stay lowered.
TEST(ApplyPerformancePlan, RecordsTheValueThePlatformActuallySet) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    // 50 would go to 22 and gets 19, 51 is at the ceiling already and is left out, and 52 goes to
    // 12.
    FakeProcesses processes({{50, 10}, {51, 19}, {52, 0}}, /*ceiling=*/19);
    EXPECT_EQ(applyPerformance({50, 51, 52}, dir.file("state"), processes),
              "OK perf_on lowered=2 pids=50,52");
    EXPECT_EQ(dir.read("state"), "50 10 19\n52 0 12\n");
    EXPECT_EQ(restorePerformanceEntries(dir.file("state"), processes).value(), 2);
    EXPECT_EQ(processes.nice(50), 10);
    EXPECT_EQ(processes.nice(51), 19);
    EXPECT_EQ(processes.nice(52), 0);
}

// A daemon stopped at any moment of a PERF ON must have recorded every
// process it lowered: each one is in the state file before its renice.
TEST(ApplyPerformancePlan, EveryProcessIsRecordedBeforeItIsLowered) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    FakeProcesses processes({{50, 10}, {51, 0}, {52, -4}}, /*ceiling=*/19);
    int lowerings = 0;
    processes.beforeSet = [&](int32_t pid, int32_t from, int32_t to) {
        ++lowerings;
        // Reads the file from disk at the moment of the renice, which is what a restarted daemon
        // would find. The entry must already hold the old value and the target.
        const std::vector<PerfEntry> recorded = readPerformanceEntries(dir.file("state"));
        EXPECT_NE(std::find(recorded.begin(), recorded.end(), PerfEntry{pid, from, to}),
                  recorded.end())
            << "pid " << pid << " lowered to " << to << " before it was recorded";
    };
    EXPECT_EQ(applyPerformance({50, 51, 52}, dir.file("state"), processes),
              "OK perf_on lowered=3 pids=50,51,52");
    // Without this count the test would also pass if the hook had not run at all.
    EXPECT_EQ(lowerings, 3);
    EXPECT_EQ(dir.read("state"), "50 10 19\n51 0 12\n52 -4 8\n");
}

// Without a state written, PERF ON changes nothing and says so: a lowering
// nobody recorded could never be restored.
TEST(ApplyPerformancePlan, AStateThatCannotBeWrittenLowersNothing) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    // The path then exists but is not a file that could be read or replaced, unlike the first
    // case, where nothing can be created.
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    const struct {
        const char* name;
        std::string statePath;
    } cases[] = {
        {"its directory is missing", dir.file("missing/state")},
        {"a directory is in its place", dir.file("directory")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcesses processes(std::map<int32_t, int32_t>{{700, 0}});
        EXPECT_EQ(applyPerformance({700}, c.statePath, processes), "ERROR perf_state_failed");
        EXPECT_EQ(processes.nice(700), 0);
    }
}

// The platform stored another value than it said it would, so the record
// is rewritten; when that fails the lowering is undone.
TEST(ApplyPerformancePlan, ARecordThatCannotBeCorrectedUndoesTheLowering) {
    FANHELPER_REQUIRE_ROOT();
    for (bool rewriteFails : {false, true}) {
        SCOPED_TRACE(rewriteFails ? "the rewrite fails" : "the rewrite succeeds");
        TempDir dir;
        const std::string state = dir.file("state");
        // 50 is aimed at 20 but ends at 19, so its first record is wrong and needs the rewrite. 51
        // goes to 12, which both ceilings allow.
        FakeProcesses processes({{50, 10}, {51, 0}}, /*ceiling=*/19, /*reportedCeiling=*/20);
        // The hook runs inside the renice, after the first state write and before the correction,
        // so only the later write is blocked. It runs again for further renices, where mkdir fails
        // on the existing directory; that is why its result is ignored.
        processes.beforeSet = [&](int32_t, int32_t, int32_t) {
            if (rewriteFails) {
                // The next write's temporary name is taken.
                (void)mkdir(temporaryPathFor(state).c_str(), 0700);
            }
        };
        if (rewriteFails) {
            EXPECT_EQ(applyPerformance({50, 51}, state, processes), "ERROR perf_state_failed");
            EXPECT_EQ(processes.nice(50), 10);
            // The whole request is undone, including 51, whose own record was right.
            EXPECT_EQ(processes.nice(51), 0);
            // With both processes back at their old values there is nothing left to restore, so
            // the state file must be gone.
            EXPECT_EQ(access(state.c_str(), F_OK), -1);
            (void)rmdir(temporaryPathFor(state).c_str());
        } else {
            EXPECT_EQ(applyPerformance({50, 51}, state, processes),
                      "OK perf_on lowered=2 pids=50,51");
            EXPECT_EQ(dir.read("state"), "50 10 19\n51 0 12\n");
        }
    }
}

TEST(ApplyPerformancePlan, RepeatedRequestsDoNotStack) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    FakeProcesses processes({{600, 2}, {601, 0}});
    applyPerformance({600}, dir.file("state"), processes);
    // 600 is in both requests. It must be recorded again with its original 2, not with the 14 left
    // by the first request.
    EXPECT_EQ(applyPerformance({600, 601}, dir.file("state"), processes),
              "OK perf_on lowered=2 pids=600,601");
    EXPECT_EQ(processes.nice(600), 14);
    EXPECT_EQ(dir.read("state"), "600 2 14\n601 0 12\n");

    // An empty request restores everything and leaves no state behind.
    EXPECT_EQ(applyPerformance({}, dir.file("state"), processes), "OK perf_on lowered=0 pids=");
    EXPECT_EQ(processes.nice(600), 2);
    EXPECT_EQ(processes.nice(601), 0);
    EXPECT_EQ(access(dir.file("state").c_str(), F_OK), -1);
}

TEST(RestorePerformanceEntries, RestoresOnlyProcessesStillAtTheLoweredValue) {
    TempDir dir;
    // Pid 1 sits at exactly the value its entry names, so only the rule about pids below 2 can
    // keep it from being restored.
    FakeProcesses processes({{1, 12}, {20, 12}, {21, 15}, {22, 12}, {23, -8}});
    processes.refuseSet = {22};
    std::string state = dir.write("state",
                                  "1 0 12\n"     // pid below 2: never touched
                                  "20 0 12\n"    // restored
                                  "21 0 12\n"    // changed its nice value since: left alone
                                  "22 0 12\n"    // setpriority refused
                                  "23 -20 -8\n"  // restored to a negative value
                                  "24 0 12\n");  // no such process
    // Counts the processes actually put back, here 20 and 23, not the entries read.
    EXPECT_EQ(restorePerformanceEntries(state, processes).value(), 2);
    EXPECT_EQ(processes.nice(1), 12);
    EXPECT_EQ(processes.nice(20), 0);
    EXPECT_EQ(processes.nice(21), 15);
    EXPECT_EQ(processes.nice(22), 12);
    EXPECT_EQ(processes.nice(23), -20);
    EXPECT_EQ(processes.touched.count(1), 0u);
    // The state file goes whatever the outcome, and a second restore finds nothing.
    EXPECT_EQ(access(state.c_str(), F_OK), -1);
    EXPECT_EQ(restorePerformanceEntries(state, processes).value(), 0);
}

// A state file that is there but cannot be read may name processes still
// lowered: neither PERF OFF nor PERF ON may delete it or write over it. Root
// reads every file, so as root the check runs in a child as a normal user.
TEST(RestorePerformanceEntries, AStateFileThatCannotBeReadIsKept) {
    TempDir dir;
    const std::string state = dir.write("state", "20 0 12\n");
    // Write-only for the owner: reading fails, but overwriting the file would still be possible,
    // so the code itself has to hold back.
    ASSERT_EQ(chmod(state.c_str(), 0200), 0);
    // What went wrong, or "" when all held.
    auto check = [&state]() -> std::string {
        // The check reports by returning text because it may run in a forked child, where a failed
        // GoogleTest expectation would not reach the parent.
        FakeProcesses processes(std::map<int32_t, int32_t>{{20, 12}});
        Result<int, SystemError> restored = restorePerformanceEntries(state, processes);
        if (restored.ok()) {
            return "PERF OFF restored " + std::to_string(restored.value());
        }
        // The error has to come from opening the file, not from a later step.
        if (restored.error().call != "open") {
            return "the error names " + restored.error().call;
        }
        // A new request first has to deal with the earlier state, so the same unreadable file must
        // stop it before it lowers anything.
        const std::string reply = applyPerformance({20}, state, processes);
        if (reply != "ERROR perf_state_failed") {
            return "PERF ON replied " + reply;
        }
        // F_OK asks only whether the file exists, so it works without read permission.
        if (access(state.c_str(), F_OK) != 0 || processes.nice(20) != 12) {
            return "the state file or the process was changed";
        }
        return "";
    };
    if (geteuid() != 0) {
        EXPECT_EQ(check(), "");
        return;
    }
    // Owning the directory lets the child delete or replace the file. Otherwise plain permissions
    // could preserve it and hide a wrong deletion.
    ASSERT_EQ(chown(dir.path().c_str(), testing::kNormalUid, testing::kNormalGid), 0);
    ASSERT_EQ(chown(state.c_str(), testing::kNormalUid, testing::kNormalGid), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The group is changed first, because once the root user id is given up the process may no
        // longer change its group.
        std::string outcome = setgid(testing::kNormalGid) == 0 && setuid(testing::kNormalUid) == 0
                                  ? check()
                                  : "cannot become a normal user";
        (void)!write(pipeFds[1], outcome.data(), outcome.size());
        // Ends the child here, without returning into the test runner and without running the exit
        // handlers and stdio flushes inherited from the parent.
        _exit(0);
    }
    // The parent must close its own copy of the write end, or the read loop below would not see
    // end of file and would wait forever.
    close(pipeFds[1]);
    std::string outcome;
    char buffer[256];
    // Reads until the child's end is closed, as one read may return only part of the text. Both
    // end of file (0) and an error (-1) stop the loop.
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        outcome.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(outcome, "");
    EXPECT_EQ(access(state.c_str(), F_OK), 0);
}

// Root acts on these entries; a file another user could have written must
// not make it renice anything.
TEST(RestorePerformanceEntries, IgnoresAStateFileOthersCouldHaveWritten) {
    TempDir dir;
    FakeProcesses processes(std::map<int32_t, int32_t>{{20, 12}});
    // The entry matches the process, which is at 12, so without the permission check it would be
    // reniced to -20.
    std::string state = dir.write("state", "20 -20 12\n");
    chmod(state.c_str(), 0666);
    // Such a file counts as empty: no entries, and a restore that succeeds with 0. This differs
    // from an unreadable file, which is an error.
    EXPECT_EQ(readPerformanceEntries(state), std::vector<PerfEntry>{});
    EXPECT_EQ(restorePerformanceEntries(state, processes).value(), 0);
    EXPECT_EQ(processes.nice(20), 12);
}

TEST(ParsePerformanceEntries, IsLenientAboutLayoutAndStrictAboutNumbers) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<PerfEntry> entries;
    } cases[] = {
        {"the writer's own format", "512 0 12\n733 10 20\n", {{512, 0, 12}, {733, 10, 20}}},
        {"a single field", "12\n", {}},
        {"three letters", "a b c\n", {}},
        {"third field a letter", "5 0 x\n", {}},
        {"runs of blanks around and between", "   513   4  16   \n", {{513, 4, 16}}},
        {"a fourth word is ignored", "514 0 12 extra\n", {{514, 0, 12}}},
        {"empty lines and no final LF", "\n\n515 -3 9\n\n516 +1 13", {{515, -3, 9}, {516, 1, 13}}},
        {"tabs are not separators", "517\t0\t12\n", {}},
        {"CR is part of the field", "518 0 12\r\n519 0 12\n", {{519, 0, 12}}},
        {"out of the 32-bit range", "2147483648 0 12\n-2147483648 0 12\n", {{INT32_MIN, 0, 12}}},
        {"a sign without digits", "+ 0 12\n", {}},
        {"not UTF-8: nothing at all", "520 0 12\n\xff\n", {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePerformanceEntries(c.text), c.entries);
    }
}

TEST(FormatPerformanceEntries, RoundTripsThroughTheReader) {
    // The ends of the 32-bit range show that neither direction limits values to real nice values
    // or loses a sign.
    std::vector<PerfEntry> entries = {{2, -20, -8}, {INT32_MAX, INT32_MIN, 20}};
    std::string text = formatPerformanceEntries(entries);
    EXPECT_EQ(text, "2 -20 -8\n2147483647 -2147483648 20\n");
    EXPECT_EQ(parsePerformanceEntries(text), entries);
}

}  // namespace
}  // namespace fanhelper
