/*
 * Exercises the file work of an install on real files in a temporary directory: copying the
 * executable into place, making the directories above it, and finding the path of the executable
 * to copy. The copy tests count directory entries afterwards, since a forgotten temporary file
 * would not show in the destination's contents. Umask, working directory and PATH belong to the
 * whole process, so a test that changes one of them puts it back for the tests that follow.
 */
#include "install/helper_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

// Uses lstat so that a link is reported as a link; stat would follow it and hide that the
// destination had not been replaced. If the call fails, the zeroed info gives mode 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Counts one level only. The iterator leaves out the dot entries but does return hidden files, so
// a temporary file with a leading dot is counted too.
size_t entriesIn(const std::string& directory) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) {
        ++count;
    }
    return count;
}

// Restores the working directory and PATH a test changes.
class ProcessStateGuard {
  public:
    // Must be constructed before the test changes anything, because the state to restore is read
    // here.
    ProcessStateGuard() : cwd_(std::filesystem::current_path()) {
        if (const char* path = std::getenv("PATH")) {
            path_ = path;
        }
    }
    ~ProcessStateGuard() {
        std::filesystem::current_path(cwd_);
        if (path_) {
            setenv("PATH", path_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }

  private:
    std::filesystem::path cwd_;
    // Empty when PATH was not set at all, which differs from PATH set to an empty string: the
    // first is restored with unsetenv, the second with setenv.
    std::optional<std::string> path_;
};

// The source is long and ends in a marker, so a copy that stops early loses "end". Its mode is
// 0600 while the copy must have 0755, which shows that the mode is set and not taken over from the
// source.
TEST(InstallExecutableCopy, ReplacesTheDestinationWithAWholeExecutableCopy) {
    TempDir dir;
    std::string source = dir.write("source", std::string(200000, 'x') + "end");
    chmod(source.c_str(), 0600);
    std::string elsewhere = dir.write("elsewhere", "must stay");
    std::string destination = dir.file("installed");
    // An old install that is a link: the link is replaced, its target untouched.
    ASSERT_EQ(symlink(elsewhere.c_str(), destination.c_str()), 0);

    ASSERT_TRUE(installExecutableCopy(source, destination).ok());

    EXPECT_EQ(dir.read("installed"), std::string(200000, 'x') + "end");
    EXPECT_TRUE(S_ISREG(modeOf(destination)));
    EXPECT_EQ(modeOf(destination) & 07777, 0755u);
    EXPECT_EQ(dir.read("elsewhere"), "must stay");
    // The three are source, elsewhere and installed.
    EXPECT_EQ(entriesIn(dir.path()), 3u) << "a temporary file was left behind";
}

TEST(InstallExecutableCopy, FailuresNameTheCallAndLeaveNoPartialFile) {
    TempDir dir;
    std::string previous = dir.write("installed", "previous executable");
    std::string sourceDirectory = dir.file("a-directory");
    ASSERT_EQ(mkdir(sourceDirectory.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        std::string error;
    };
    const Case cases[] = {
        {"missing source", dir.file("missing"), previous,
         "open " + dir.file("missing") + ": No such file or directory"},
        // open succeeds on a directory, the first read fails: the copy has
        // begun, and its temporary file must go again.
        {"source unreadable half-way", sourceDirectory, previous,
         "read " + sourceDirectory + ": Is a directory"},
        {"destination directory missing", previous, dir.file("nowhere/installed"),
         "create temporary file in " + dir.file("nowhere/") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = installExecutableCopy(c.source, c.destination);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), c.error);
        EXPECT_EQ(dir.read("installed"), "previous executable");
        // The two are the previous executable and a-directory. Both counts and contents are
        // checked after each row, as the rows share one directory.
        EXPECT_EQ(entriesIn(dir.path()), 2u) << "a temporary file was left behind";
    }
}

// A umask of 077 would cut a plain mkdir with 0755 down to 0700, so the mode has to be set in some
// way the mask does not reach.
TEST(EnsureDirectory, CreatesMissingLevelsWithMode0755WhateverTheUmask) {
    TempDir dir;
    std::string existing = dir.file("existing");
    ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
    mode_t previousMask = umask(077);
    auto result = ensureDirectory(existing + "/Library/PrivilegedHelperTools");
    // Restored before the first ASSERT, which returns from the test on failure and would otherwise
    // leave the mask on for later tests.
    umask(previousMask);

    ASSERT_TRUE(result.ok()) << result.error().text();
    EXPECT_EQ(modeOf(existing) & 07777, 0700u) << "an existing directory was changed";
    EXPECT_EQ(modeOf(existing + "/Library") & 07777, 0755u);
    EXPECT_EQ(modeOf(existing + "/Library/PrivilegedHelperTools") & 07777, 0755u);
    EXPECT_TRUE(ensureDirectory(existing + "/Library/PrivilegedHelperTools").ok());
}

// The error names the level that is in the way, not the deeper path that was asked for.
TEST(EnsureDirectory, AFileInTheWayIsAnError) {
    TempDir dir;
    std::string file = dir.write("Library", "");
    auto result = ensureDirectory(file + "/PrivilegedHelperTools");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "mkdir " + file + ": Not a directory");
}

TEST(SourceExecutablePath, ResolvesRelativePathsLinksAndBareNames) {
    ProcessStateGuard guard;
    TempDir dir;
    // The temporary directory may itself lie behind a link, as /tmp and /var do on macOS. The
    // results have their links resolved, so the expected paths must have theirs resolved too.
    std::string real = std::filesystem::canonical(dir.path()).string();
    std::string tool = dir.write("tool", "#!/bin/sh\n");
    chmod(tool.c_str(), 0755);
    ASSERT_EQ(mkdir(dir.file("bin").c_str(), 0755), 0);
    ASSERT_EQ(symlink("../tool", dir.file("bin/helper").c_str()), 0);
    std::filesystem::current_path(dir.path());
    // The first PATH entry does not hold the helper, so the search has to go on to the second.
    setenv("PATH", ("/nonexistent:" + dir.file("bin")).c_str(), 1);

    struct Case {
        const char* argv0;
        std::string expected;
    };
    const Case cases[] = {
        {"./tool", real + "/tool"},      // relative to the working directory
        {"bin/helper", real + "/tool"},  // the link's target, not the link
        {"helper", real + "/tool"},      // found in PATH as the shell found it
        {"./missing", "./missing"},      // left for the copy to report
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        EXPECT_EQ(sourceExecutablePath(c.argv0), c.expected);
    }
}

}  // namespace
}  // namespace fanhelper
