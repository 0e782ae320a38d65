#include <gtest/gtest.h>
#include <sys/stat.h>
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

}  // namespace
}  // namespace fanhelper
