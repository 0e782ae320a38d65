#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>  // mkostemp (glibc; Darwin declares it in unistd.h)
#include <cstring>
#include <vector>

namespace fanhelper {
namespace {

std::string describe(const char* operation, const std::string& path, int error) {
    return std::string(operation) + " " + path + ": " + std::strerror(error);
}

// "/dir/name" -> "/dir/.name.XXXXXX": beside the target, so the rename stays
// on one file system and is atomic.
std::string temporaryTemplate(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return directory + "." + name + ".XXXXXX";
}

bool writeAll(int fd, const std::string& contents) {
    size_t written = 0;
    while (written < contents.size()) {
        ssize_t n = write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
}

// Makes the rename itself durable; a failure here loses nothing that the
// caller could act on, so it is not reported.
void syncDirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = open(directory.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// O_NONBLOCK: a FIFO planted at the path must not hang the caller; it has no
// effect on the regular files read here. The checks run on the opened file,
// so nothing can be swapped in between.
template <typename Accept>
std::optional<std::string> readRegularFile(const std::string& path, int flags, Accept accept) {
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || !accept(info)) {
        close(fd);
        return std::nullopt;
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            close(fd);
            return std::nullopt;
        }
    }
    close(fd);
    return contents;
}

}  // namespace

Result<void, std::string> writeFileAtomically(const std::string& path, const std::string& contents,
                                              mode_t mode, uid_t owner, gid_t group) {
    if (path.empty() || path.back() == '/') {
        return describe("open", path, path.empty() ? ENOENT : EISDIR);
    }
    std::string pattern = temporaryTemplate(path);
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');

    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return describe("open", path, errno);
    }
    auto fail = [&](const char* operation) -> Result<void, std::string> {
        int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        unlink(temporary.data());
        return describe(operation, path, error);
    };

    // Owner first: a chown may clear set-id bits that the mode asks for. Both
    // happen before any content exists, so the target is never seen with
    // other permissions than the requested ones.
    if (fchown(fd, owner, group) != 0) {
        return fail("chown");
    }
    if (fchmod(fd, mode) != 0) {
        return fail("chmod");
    }
    if (!writeAll(fd, contents)) {
        return fail("write");
    }
    if (fsync(fd) != 0) {
        return fail("fsync");
    }
    int closed = close(fd);
    fd = -1;
    if (closed != 0) {
        return fail("close");
    }
    if (rename(temporary.data(), path.c_str()) != 0) {
        return fail("rename");
    }
    syncDirectoryOf(path);
    return Result<void, std::string>::success();
}

std::optional<std::string> readWholeFile(const std::string& path) {
    return readRegularFile(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK,
                           [](const struct stat&) { return true; });
}

std::optional<std::string> readTrustedFile(const std::string& path, uid_t owner) {
    return readRegularFile(
        path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, [owner](const struct stat& info) {
            return info.st_uid == owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        });
}

}  // namespace fanhelper
