/*
 * Checks on a real file system that an atomic write replaces its target whole, and that the
 * readers tell content, absence and failure apart. The write tests work in a fresh temporary
 * directory, then compare the target's bytes, mode and owner and in places list the directory to
 * catch a stray temporary. The read tests lay out files of several kinds and expect either the
 * content or an empty optional. Tests that depend on file ownership begin with the root check.
 */
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::kNormalGid;
using testing::kNormalUid;
using testing::TempDir;

// The iterator leaves out "." and "..", and its order is unspecified. The callers here expect at
// most one name, so the result is not sorted.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Uses lstat, so a symbolic link at the path is reported as a link and not as the file it points
// to. A failure is recorded without ending the test, and the caller then gets a zeroed struct.
struct stat statOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST(WriteFileAtomically, ReplacesTheTargetWithContentModeAndOwner) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    // 27 bytes against the 10 written below: an overwrite in place without truncation would leave
    // 17 old bytes at the end. The mode 0666 likewise shows up if the old file's mode were kept.
    std::string target = dir.write("state", "old content that is longer\n");
    chmod(target.c_str(), 0666);

    // The explicit length 10 carries the NUL; built from the literal alone, the string would end
    // after "new".
    Result<void, SystemError> written =
        writeFileAtomically(target, std::string("new\0bytes\n", 10), 0600, kNormalUid, kNormalGid);

    ASSERT_TRUE(written.ok()) << written.error().text();
    EXPECT_EQ(dir.read("state"), std::string("new\0bytes\n", 10));
    struct stat info = statOf(target);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, kNormalUid);
    EXPECT_EQ(info.st_gid, kNormalGid);
    // The target is the sole entry, so no temporary has been left beside it.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"state"});
}

TEST(WriteFileAtomically, CreatesAMissingTargetWithTheRequestedMode) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    // A restrictive umask must not change the requested mode.
    mode_t previous = umask(077);
    Result<void, SystemError> written = writeFileAtomically(dir.file("list"), "x", 0644, 0, 0);
    // The umask belongs to the whole process, so it is put back before the first ASSERT, which
    // could return from the test.
    umask(previous);
    ASSERT_TRUE(written.ok()) << written.error().text();
    struct stat info = statOf(dir.file("list"));
    // A mode merely passed to open would have come out as 0644 & ~077 = 0600.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(dir.read("list"), "x");
}

// A symbolic link planted at the target is replaced, never written through.
TEST(WriteFileAtomically, ReplacesASymbolicLinkInsteadOfFollowingIt) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    std::string victim = dir.write("victim", "keep me");
    ASSERT_EQ(symlink(victim.c_str(), dir.file("state").c_str()), 0);

    ASSERT_TRUE(writeFileAtomically(dir.file("state"), "new", 0600, 0, 0).ok());

    EXPECT_EQ(dir.read("victim"), "keep me");
    // statOf does not follow links, so a regular file here proves that the link itself is gone.
    EXPECT_TRUE(S_ISREG(statOf(dir.file("state")).st_mode));
    EXPECT_EQ(dir.read("state"), "new");
}

TEST(WriteFileAtomically, FailureNamesTheStepAndLeavesNothingBehind) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("occupied").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        // the directory of the target does not exist
        {dir.file("missing/state"),
         "open " + dir.file("missing/state") + ": No such file or directory"},
        // a directory stands at the target: only the rename can find out
        {dir.file("occupied"), "rename " + dir.file("occupied") + ": Is a directory"},
        // no path at all
        {"", "open : No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Result<void, SystemError> written = writeFileAtomically(c.path, "content", 0600, 0, 0);
        ASSERT_FALSE(written.ok());
        // The message carries the path the caller gave, not the name of a temporary.
        EXPECT_EQ(written.error().text(), c.error);
        // In the rename case the content had already been written somewhere, so this also shows
        // that the temporary is removed after a late failure.
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"occupied"});
        EXPECT_TRUE(entries(dir.file("occupied")).empty());
    }
}

TEST(ReadWholeFile, ReadsRegularFilesOnly) {
    TempDir dir;
    // More than 64 KiB, with a NUL near the start and 0xff as the last byte: the comparison fails
    // if reading stops at the NUL or loses the tail.
    std::string binary(70000, 'a');
    binary[100] = '\0';
    binary[69999] = '\xff';
    dir.write("big", binary);
    dir.write("empty", "");
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0755), 0);

    EXPECT_EQ(readWholeFile(dir.file("big")), binary);
    // An empty file gives an empty string, which differs from the nullopt of a file that cannot be
    // read.
    EXPECT_EQ(readWholeFile(dir.file("empty")), "");
    EXPECT_EQ(readWholeFile(dir.file("missing")), std::nullopt);
    EXPECT_EQ(readWholeFile(dir.file("directory")), std::nullopt);
    // a FIFO with no writer would block a plain open for ever
    EXPECT_EQ(readWholeFile(dir.file("fifo")), std::nullopt);
    EXPECT_EQ(readWholeFile(""), std::nullopt);
}

TEST(ReadTrustedFile, RefusesFilesOthersCouldHavePlanted) {
    FANHELPER_REQUIRE_ROOT();
    TempDir dir;
    auto make = [&](const std::string& name, mode_t mode, uid_t owner) {
        std::string path = dir.write(name, "content");
        // Sets the exact mode whatever the umask was when the file was created.
        chmod(path.c_str(), mode);
        EXPECT_EQ(chown(path.c_str(), owner, 0), 0);
        return path;
    };
    make("mine", 0600, 0);
    make("readable", 0644, 0);
    make("group-writable", 0620, 0);
    make("world-writable", 0606, 0);
    make("foreign", 0600, kNormalUid);
    // The link's target passes the check by its own name, so a refusal can come only from the
    // link.
    ASSERT_EQ(symlink(dir.file("mine").c_str(), dir.file("link").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        bool trusted;
    } cases[] = {
        {"mine", true},
        {"readable", true},         // others may read, not write
        {"group-writable", false},  // the group could have written it
        {"world-writable", false},
        {"foreign", false},  // another user's file
        {"link", false},     // even a link to a trusted file
        {"fifo", false},
        {"missing", false},
        {"mine/below", false},  // a file where a directory should be
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument is the accepted owner: 0 here, so the file given to kNormalUid is
        // refused although its mode is 0600.
        std::optional<std::string> contents = readTrustedFile(dir.file(c.name), 0);
        EXPECT_EQ(contents.has_value(), c.trusted);
        if (c.trusted) {
            EXPECT_EQ(*contents, "content");
        }
        // None of these is a file that could not be read.
        auto checked = readTrustedFileIfAny(dir.file(c.name), 0);
        // Refused and missing files both come back as success with an empty optional; the error
        // side is kept for failures such as the one below.
        ASSERT_TRUE(checked.ok()) << checked.error().text();
        EXPECT_EQ(checked.value(), contents);
    }
    // A name no file system takes is one that could not be read, not "no file".
    auto tooLong = readTrustedFileIfAny(dir.file(std::string(300, 'x')), 0);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().call, "open");
    EXPECT_EQ(tooLong.error().error, ENAMETOOLONG);
}

}  // namespace
}  // namespace fanhelper
