#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

ContentWriter writing(const std::string& text) {
    return [text](int fd, const std::string& temporary) {
        return writeAll(fd, text) ? Result<void, SystemError>::success()
                                  : lastSystemError("write", temporary);
    };
}

TEST(ReplaceFile, TheTemporaryIsNamedAfterTheWritersPid) {
    EXPECT_EQ(temporaryPathFor("/var/run/state"), "/var/run/state.tmp." + std::to_string(getpid()));
}

// A writer with our pid that died mid-save left its temporary behind; the next
// save takes its place, and an unsynced save hands back the new file itself.
TEST(ReplaceFile, ALeftoverTemporaryIsReplacedAndTheNewFileComesBackOpen) {
    TempDir dir;
    std::string target = dir.write("m", "old");
    dir.write("m.tmp." + std::to_string(getpid()), "half a save");

    auto replaced =
        replaceFile(target, FileReplacement{0640, std::nullopt, true, false}, writing("new"));

    ASSERT_TRUE(replaced.ok()) << replaced.error().text();
    EXPECT_EQ(dir.read("m"), "new");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"m"});
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(fstat(replaced.value().get(), &opened), 0);
    ASSERT_EQ(stat(target.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_EQ(named.st_mode & 07777, 0640u);
}

TEST(ReplaceFile, FailuresNameTheTemporaryAndLeaveTheTargetAlone) {
    TempDir dir;
    const std::string temporary = dir.file("m.tmp." + std::to_string(getpid()));
    struct Case {
        const char* comment;
        bool blockTemporary;
        ContentWriter write;
        std::string error;
    };
    const Case cases[] = {
        // what stands at the temporary name and cannot be unlinked is never
        // written through
        {"directory in the way", true, writing("new"), "open " + temporary + ": File exists"},
        // the content writer's own error comes back unchanged
        {"writer fails", false,
         [](int, const std::string&) {
             return Result<void, SystemError>(SystemError{"read", "/source", EIO});
         },
         "read /source: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comment);
        std::string target = dir.write("m", "old");
        if (c.blockTemporary) {
            ASSERT_EQ(mkdir(temporary.c_str(), 0755), 0);
        }
        auto replaced = replaceFile(target, FileReplacement{}, c.write);
        ASSERT_FALSE(replaced.ok());
        EXPECT_EQ(replaced.error().text(), c.error);
        EXPECT_EQ(dir.read("m"), "old");
        EXPECT_EQ(entries(dir.path()).count("m.tmp." + std::to_string(getpid())),
                  c.blockTemporary ? 1u : 0u);
        (void)rmdir(temporary.c_str());
    }
}

// A process that has ended, for a name whose writer is gone.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST(RemoveLeftoverTemporaries, TakesOnlyTheLeftoversItIsAskedFor) {
    const std::string dead = std::to_string(deadPid());
    const std::string own = std::to_string(getpid());
    const std::string live = "1";  // init: alive, and another user's to kill
    const std::set<std::string> kept = {
        "state",          "state.tmp.",        "state.tmp.12x",  "other.tmp." + dead,
        "state.tmp.link", ".state.ABCDE",      ".state.ABCDEFG", "state.A-CDEF",
        ".stateX.abcdef", "xstate.tmp." + dead};
    const struct {
        const char* name;
        LeftoverTemporaries which;
        std::set<std::string> removed;
        std::set<std::string> alsoKept;
    } cases[] = {
        // A shared file: only what dead writers left.
        {"dead writers",
         {false, false},
         {"state.tmp." + dead},
         {"state.tmp." + live, "state.tmp." + own, ".state.Ab3dE9", "state.aB12cD"}},
        // A file with one writer, not writing now: every temporary of its name,
        // and the names earlier versions used.
        {"everything",
         {true, true},
         {"state.tmp." + dead, "state.tmp." + live, "state.tmp." + own, ".state.Ab3dE9",
          "state.aB12cD"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::set<std::string> all = kept;
        all.insert(c.removed.begin(), c.removed.end());
        all.insert(c.alsoKept.begin(), c.alsoKept.end());
        for (const std::string& name : all) {
            if (name != "state.tmp.link") {
                dir.write(name, "x");
            }
        }
        // A link of the right name is not a temporary the writers made, and
        // its target stays.
        ASSERT_EQ(symlink(dir.file("state").c_str(), dir.file("state.tmp." + dead + "0").c_str()),
                  0);
        all.insert("state.tmp." + dead + "0");
        ASSERT_EQ(symlink(dir.file("state").c_str(), dir.file("state.tmp.link").c_str()), 0);

        EXPECT_EQ(removeLeftoverTemporaries(dir.file("state"), c.which),
                  static_cast<int>(c.removed.size()));
        std::set<std::string> expected = all;
        for (const std::string& name : c.removed) {
            expected.erase(name);
        }
        EXPECT_EQ(entries(dir.path()), expected);
    }
    EXPECT_EQ(removeLeftoverTemporaries("/nonexistent/dir/state", {true, true}), 0);
}

}  // namespace
}  // namespace fanhelper
