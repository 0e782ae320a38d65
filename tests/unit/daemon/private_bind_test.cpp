/*
 * Checks two ways of creating a Unix socket file: bindPrivately, which binds at the given address
 * and makes the file owner-only whatever the umask, and bindSocketFile, which works through a
 * private directory beside the target, gives the socket to a user and renames it into place. Both
 * return 0, or -1 with the reason in errno. The tests then look at what is on disk: type, mode,
 * owner, and through entries() the names left in the directory, where a forgotten private
 * directory would show up. The umask belongs to the whole process, so the first test puts back the
 * one it found.
 */
#include "daemon/server/private_bind.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "protocol/fan_daemon.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

TEST(BindPrivately, TheSocketFileIsBornOwnerOnlyUnderAnyUmask) {
    testing::TempDir dir;
    // The most permissive umask: without its own, bind would make the file 0777.
    const mode_t original = umask(0);
    struct Case {
        std::string path;
        int error;  // 0: bound
    };
    const Case cases[] = {
        // Bound: the file is 0600 before anyone could chmod it.
        {dir.file("s"), 0},
        // Not bound: bind's own errno comes back.
        {dir.file("missing/s"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        const std::optional<SocketAddress> address = FanDaemon::makeAddress(c.path);
        ASSERT_TRUE(address.has_value());
        // Cleared so that a value from an earlier call cannot pass for bind's.
        errno = 0;
        const int result = bindPrivately(fd, *address);
        // Saved before close, which may set errno itself.
        const int error = errno;
        close(fd);
        if (c.error == 0) {
            ASSERT_EQ(result, 0) << error;
            struct stat info {};
            ASSERT_EQ(stat(c.path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
            // The mask keeps the set-id and sticky bits too, so an extra one of those would also
            // fail.
            EXPECT_EQ(info.st_mode & 07777, 0600u);
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(error, c.error);
        }
        // The process's own umask is back.
        EXPECT_EQ(umask(0), 0u);
    }
    umask(original);
}

// Names come in the order readdir gives them, so callers expecting several sort first. A directory
// that cannot be opened gives an empty list, the same as an empty directory.
std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    while (dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            names.push_back(entry->d_name);
        }
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    return names;
}

TEST(BindSocketFile, TheSocketArrivesGivenAwayAndLeavesNothingElse) {
    FANHELPER_REQUIRE_ROOT();  // gives the socket to another user
    testing::TempDir dir;
    // A link at the final name is replaced itself; its target is untouched.
    const std::string target = dir.write("target", "x");
    // Set outright, because the mode a new file gets depends on the umask and the end of the test
    // expects exactly 0644.
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    // The longest path that fits, with a one-letter name: the address bound
    // must not grow with the private directory.
    const std::string longPath = dir.path() + "/" + std::string(102 - dir.path().size(), 'x');
    // A directory path of 40 characters gets a slash and 62 letters: 40 + 1 + 62 = 103. On macOS
    // sun_path has 104 bytes, and the closing zero takes the last.
    ASSERT_EQ(longPath.size(), 103u);
    for (const std::string& path : {dir.file("s"), longPath, dir.file("l")}) {
        SCOPED_TRACE(path);
        if (path == dir.file("l")) {
            ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(bindSocketFile(fd, path, 4242), 0) << errno;
        // Without listen the connect below would be refused. A backlog of one is enough, since a
        // Unix stream connect succeeds once queued, before any accept.
        ASSERT_EQ(listen(fd, 1), 0);
        struct stat info {};
        // lstat does not follow links, so a link still standing at "l" would fail the socket check
        // here.
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_uid, 4242u);
        EXPECT_EQ(info.st_gid, 0u);
        // The renamed file still reaches the listener.
        const int client = socket(AF_UNIX, SOCK_STREAM, 0);
        const std::optional<SocketAddress> address = FanDaemon::makeAddress(path);
        EXPECT_EQ(
            connect(client, reinterpret_cast<const sockaddr*>(&address->address), address->length),
            0)
            << errno;
        close(client);
        close(fd);
    }
    struct stat info {};
    // The link's target must keep its owner and mode: a chown or chmod that followed the link
    // would show here.
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names = entries(dir.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"l", "s", "target",
                                               longPath.substr(dir.path().size() + 1)}));
}

TEST(BindSocketFile, FailuresKeepBindsErrnoAndLeaveNothingBehind) {
    testing::TempDir dir;
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    struct Case {
        std::string path;
        int error;
    };
    // An existing directory counts as an address in use, with or without a trailing slash. A plain
    // rename onto it would give a different errno, so the caller sees what bind itself would have
    // said.
    const Case cases[] = {
        {dir.file("missing/s"), ENOENT},
        {dir.file("taken"), EADDRINUSE},
        {dir.file("taken/"), EADDRINUSE},
        {"", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        errno = 0;
        EXPECT_EQ(bindSocketFile(fd, c.path, 0), -1);
        EXPECT_EQ(errno, c.error);
        close(fd);
    }
    // The directory that was in the way is still there, and nothing was left beside it or, for the
    // path with the slash, inside it.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(entries(dir.file("taken")).empty());
}

// What binders left beside the socket is removed at the next bind, when its
// binder is gone and the directory is one this user made owner-only; any
// other entry of a similar name stays as it is.
TEST(BindSocketFile, RemovesThePrivateDirectoriesOfBindersThatAreGone) {
    testing::TempDir dir;
    // macOS gives out no pid above 99999, so no process can have this one.
    const std::string dead = "4000000";
    // The parent process is sure to exist when the test starts and is not the binder itself.
    const std::string alive = std::to_string(getppid());
    // The directory is made 0700 first so that a file can be put into it, and gets its final mode
    // last. chmod is exact where mkdir's mode passes through the umask. A failed ASSERT in here
    // leaves the lambda, not the test.
    auto privateDirectory = [&](const std::string& name, mode_t mode, bool withSocket) {
        ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0) << name;
        if (withSocket) {
            dir.write(name + "/s", "");
        }
        ASSERT_EQ(chmod(dir.file(name).c_str(), mode), 0);
    };
    // This entry and the next are the two expected to go. The name holds the socket's name, the
    // binder's pid and eight lower-case hex digits; the next has no pid to look up.
    privateDirectory(".s.bind." + dead + ".0123abcd", 0700, true);
    privateDirectory(".s.bind.89abcdef", 0700, false);  // an earlier version's name
    privateDirectory(".s.bind." + alive + ".0123abcd", 0700, true);
    privateDirectory(".s.bind." + dead + ".00000001", 0755, true);   // not private
    privateDirectory(".s.bind." + dead + ".00000002", 0700, false);  // holds more
    dir.write(".s.bind." + dead + ".00000002/other", "");
    privateDirectory(".t.bind." + dead + ".0123abcd", 0700, true);  // another socket's
    privateDirectory(".s.bind." + dead + ".0123ABCD", 0700, true);  // not ours: upper case
    const std::string target = dir.write("target", "x");
    // The name fits and the pid is dead, but it is a link to the test directory itself: following
    // it would put the wrong directory up for removal.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file(".s.bind." + dead + ".00000003").c_str()), 0);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Giving the socket to the current user needs no root, so this test runs without it.
    ASSERT_EQ(bindSocketFile(fd, dir.file("s"), geteuid()), 0) << errno;
    close(fd);
    std::vector<std::string> names = entries(dir.path());
    std::sort(names.begin(), names.end());
    std::vector<std::string> kept = {".s.bind." + alive + ".0123abcd",
                                     ".s.bind." + dead + ".00000001",
                                     ".s.bind." + dead + ".00000002",
                                     ".s.bind." + dead + ".00000003",
                                     ".s.bind." + dead + ".0123ABCD",
                                     ".t.bind." + dead + ".0123abcd",
                                     "s",
                                     "target"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names, kept);
    // A kept directory must also keep its content: emptying it before deciding to leave it would
    // pass the check of names above.
    EXPECT_EQ(entries(dir.file(".s.bind." + alive + ".0123abcd")), std::vector<std::string>{"s"});
    EXPECT_EQ(entries(dir.file(".s.bind." + dead + ".00000001")), std::vector<std::string>{"s"});
    EXPECT_EQ(dir.read("target"), "x");
}

}  // namespace
}  // namespace fanhelper
