/*
 * Plays the end of an install, where the files it wrote are either taken back or kept.
 * InstallWrites is the record that carries the state: the test fills it step by step as the
 * install goes on, and undoInstallWrites or keepInstallWrites then acts on what it says. The order
 * matters, since the previous executable can only be kept before the new copy replaces it.
 * Directory listings are compared as well as contents, so a second name left behind makes a test
 * fail.
 */
#include "install/install_undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "install/helper_files.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

// A set makes the comparison independent of the order in which the directory lists its entries.
std::set<std::string> namesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Plays the install's copy over an executable that is there or not, then
// takes it back or keeps it.
TEST(InstallWrites, UndoLeavesTheExecutableAsItWasAndKeepDropsTheSecondName) {
    struct Case {
        const char* name;
        bool existed;      // an executable was installed before
        bool written;      // the new copy is in place
        bool undo;         // undone (else kept)
        const char* left;  // what the path holds afterwards, "" for nothing
    };
    const Case cases[] = {
        {"replaced, undone: the previous one is back", true, true, true, "previous"},
        {"copy failed, undone: the previous one untouched", true, false, true, "previous"},
        {"new, undone: removed", false, true, true, ""},
        {"replaced, kept: the new one stays", true, true, false, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        InstallWrites writes;
        writes.executable = dir.file("helper");
        if (c.existed) {
            dir.write("helper", "previous");
        }
        // Kept apart from previousExecutable because an executable may have existed without a copy
        // of it being kept, and undo must tell that case from a first install.
        writes.executableExisted = c.existed;
        writes.previousExecutable = keepPreviousCopy(writes.executable);
        EXPECT_EQ(writes.previousExecutable.has_value(), c.existed);
        if (c.written) {
            ASSERT_TRUE(installExecutableCopy(dir.write("source", "new"), writes.executable).ok());
            // The source lies in the same directory and would otherwise show up in the listing
            // below.
            ASSERT_EQ(unlink(dir.file("source").c_str()), 0);
            writes.executableWritten = true;
        }
        if (c.undo) {
            undoInstallWrites(writes);
        } else {
            keepInstallWrites(writes);
        }
        EXPECT_EQ(dir.read("helper"), c.left);
        // The listing tells a missing file from an empty one. An empty c.left starts with the
        // terminating zero, so the expected set is then empty.
        EXPECT_EQ(namesIn(dir.path()),
                  *c.left ? std::set<std::string>{"helper"} : std::set<std::string>{});
    }
}

TEST(InstallWrites, AnExecutableThatCouldNotBeKeptIsNotRemoved) {
    // An old install that was a link is not kept (only a regular file is);
    // once the new copy has taken its place, removing the copy would leave
    // nothing at all.
    TempDir dir;
    const std::string elsewhere = dir.write("elsewhere", "linked");
    InstallWrites writes;
    writes.executable = dir.file("helper");
    ASSERT_EQ(symlink(elsewhere.c_str(), writes.executable.c_str()), 0);
    writes.executableExisted = true;
    writes.previousExecutable = keepPreviousCopy(writes.executable);
    EXPECT_EQ(writes.previousExecutable, std::nullopt);
    ASSERT_TRUE(installExecutableCopy(dir.write("source", "new"), writes.executable).ok());
    // Existed, written, and no previous copy: together these tell undo to leave the new executable
    // where it is.
    writes.executableWritten = true;
    undoInstallWrites(writes);
    EXPECT_EQ(dir.read("helper"), "new");
    EXPECT_EQ(dir.read("elsewhere"), "linked");
}

// ensureDirectory lists what it made from the outside in, so undo has to go through the list
// backwards. Here PrivilegedHelperTools is empty and goes, while Library holds a file the install
// did not write and must stay with it.
TEST(InstallWrites, UndoRemovesTheDirectoriesMadeInnermostFirstWhileEmpty) {
    TempDir dir;
    auto made = ensureDirectory(dir.file("Library/PrivilegedHelperTools"));
    ASSERT_TRUE(made.ok()) << made.error().text();
    EXPECT_EQ(made.value(), (std::vector<std::string>{dir.file("Library"),
                                                      dir.file("Library/PrivilegedHelperTools")}));
    InstallWrites writes;
    writes.createdDirectories = made.value();
    dir.write("Library/someone-elses", "");
    undoInstallWrites(writes);
    EXPECT_EQ(namesIn(dir.file("Library")), std::set<std::string>{"someone-elses"});
}

// The name of 300 characters exceeds the usual limit of 255, so Library is made first and the next
// level fails. The empty listing shows that Library was removed again.
TEST(EnsureDirectory, AFailureRemovesTheLevelsItHadMade) {
    TempDir dir;
    auto result = ensureDirectory(dir.file("Library/") + std::string(300, 'x') + "/Tools");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().error, ENAMETOOLONG);
    EXPECT_EQ(namesIn(dir.path()), std::set<std::string>{});
}

}  // namespace
}  // namespace fanhelper
