#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace fanhelper {
namespace {

// Makes the rename itself durable; a failure here loses nothing that the
// caller could act on, so it is not reported.
void syncDirectoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    FileDescriptor fd(open(directory.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) {
        (void)fsync(fd.get());
    }
}

// O_NONBLOCK: a FIFO planted at the path must not hang the caller; it has no
// effect on the regular files read here. The checks run on the opened file,
// so nothing can be swapped in between.
template <typename Accept>
std::optional<std::string> readRegularFile(const std::string& path, int flags, Accept accept) {
    FileDescriptor fd(open(path.c_str(), flags));
    if (!fd.valid()) {
        return std::nullopt;
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || !accept(info)) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            contents.append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return contents;
}

}  // namespace

std::string temporaryPathFor(const std::string& path) {
    return path + ".tmp." + std::to_string(getpid());
}

Result<FileDescriptor, SystemError> replaceFile(const std::string& path, const FileReplacement& how,
                                                const ContentWriter& write) {
    const std::string temporary = temporaryPathFor(path);
    (void)unlink(temporary.c_str());
    FileDescriptor fd(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return lastSystemError("open", temporary);
    }
    auto fail = [&temporary](SystemError error) -> Result<FileDescriptor, SystemError> {
        (void)unlink(temporary.c_str());
        return error;
    };

    // Owner first: a chown may clear set-id bits that the mode asks for. Both
    // happen before any content exists, so the target is never seen with
    // other permissions than the requested ones.
    if (how.owner && fchown(fd.get(), how.owner->user, how.owner->group) != 0 &&
        how.ownerRequired) {
        return fail(lastSystemError("chown", temporary));
    }
    if (fchmod(fd.get(), how.mode) != 0) {
        return fail(lastSystemError("chmod", temporary));
    }
    if (Result<void, SystemError> written = write(fd.get(), temporary); !written) {
        return fail(written.error());
    }
    if (how.synced) {
        if (fsync(fd.get()) != 0) {
            return fail(lastSystemError("fsync", temporary));
        }
        if (!fd.closeChecked()) {
            return fail(lastSystemError("close", temporary));
        }
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        return fail(lastSystemError("rename", temporary));
    }
    if (how.synced) {
        syncDirectoryOf(path);
    }
    return Result<FileDescriptor, SystemError>(std::move(fd));
}

Result<void, SystemError> writeFileAtomically(const std::string& path, const std::string& contents,
                                              mode_t mode, uid_t owner, gid_t group) {
    if (path.empty() || path.back() == '/') {
        return SystemError{"open", path, path.empty() ? ENOENT : EISDIR};
    }
    const FileReplacement how{mode, FileOwner{owner, group}, true, true};
    Result<FileDescriptor, SystemError> replaced =
        replaceFile(path, how, [&contents](int fd, const std::string& temporary) {
            return writeAll(fd, contents) ? Result<void, SystemError>::success()
                                          : lastSystemError("write", temporary);
        });
    if (!replaced) {
        // Readers of this function's errors know the file by its own name.
        SystemError error = replaced.error();
        error.path = path;
        return error;
    }
    return Result<void, SystemError>::success();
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
