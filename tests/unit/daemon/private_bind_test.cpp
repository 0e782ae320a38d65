#include "daemon/private_bind.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "protocol/fan_daemon.h"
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
        errno = 0;
        const int result = bindPrivately(fd, *address);
        const int error = errno;
        close(fd);
        if (c.error == 0) {
            ASSERT_EQ(result, 0) << error;
            struct stat info {};
            ASSERT_EQ(stat(c.path.c_str(), &info), 0);
            EXPECT_TRUE(S_ISSOCK(info.st_mode));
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

}  // namespace
}  // namespace fanhelper
