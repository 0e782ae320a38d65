#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fanhelper {
namespace {

// The directory that holds `path`: "." for a bare name, "/" for a name at
// the root.
std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Makes the rename itself durable; a failure here loses nothing that the
// caller could act on, so it is not reported.
void syncDirectoryOf(const std::string& path) {
    FileDescriptor fd(open(directoryOf(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) {
        (void)fsync(fd.get());
    }
}

// Open errors that say no file is there to read, or none that may be read:
// a missing name or directory, or (with O_NOFOLLOW) a symbolic link.
bool isAbsence(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// O_NONBLOCK: a FIFO planted at the path must not hang the caller; it has no
// effect on the regular files read here. The checks run on the opened file,
// so nothing can be swapped in between. Nothing when there is no file to
// read or `accept` refuses it; an error when one may be there but could not
// be read.
template <typename Accept>
Result<std::optional<std::string>, SystemError> readRegularFile(const std::string& path, int flags,
                                                                Accept accept) {
    using Found = Result<std::optional<std::string>, SystemError>;
    FileDescriptor fd(open(path.c_str(), flags));
    if (!fd.valid()) {
        return isAbsence(errno) ? Found(std::nullopt) : Found(lastSystemError("open", path));
    }
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) {
        return lastSystemError("fstat", path);
    }
    if (!S_ISREG(info.st_mode) || !accept(info)) {
        return Found(std::nullopt);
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
            return lastSystemError("read", path);
        }
    }
    return Found(std::move(contents));
}

template <typename Accept>
std::optional<std::string> readRegularFileOrNothing(const std::string& path, int flags,
                                                    Accept accept) {
    auto found = readRegularFile(path, flags, accept);
    return found.ok() ? std::move(found).value() : std::nullopt;
}

constexpr int kTrustedReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

auto trustedBy(uid_t owner) {
    return [owner](const struct stat& info) {
        return info.st_uid == owner && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
}

constexpr std::string_view kTemporaryInfix = ".tmp.";
constexpr size_t kEarlierSuffixLength = 6;  // mkstemp's XXXXXX

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool allAlphanumeric(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

bool isLeftover(std::string_view entry, std::string_view name, const LeftoverTemporaries& which) {
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name) {
        std::string_view rest = entry.substr(name.size());
        if (rest.substr(0, kTemporaryInfix.size()) == kTemporaryInfix) {
            std::string_view pid = rest.substr(kTemporaryInfix.size());
            return allDigits(pid) && (which.ofLiveWriters || !writerMayBeAlive(pid));
        }
    }
    if (!which.earlierNames) {
        return false;
    }
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    return entry.size() == name.size() + 1 + kEarlierSuffixLength &&
           entry.substr(0, name.size()) == name && entry[name.size()] == '.' &&
           allAlphanumeric(entry.substr(name.size() + 1));
}

}  // namespace

// kill(pid, 0) fails with ESRCH only when no such process exists; EPERM is a
// live process of another user.
bool writerMayBeAlive(std::string_view pidDigits) {
    if (!allDigits(pidDigits) || pidDigits.size() > 9) {
        return false;  // no pid, or beyond every platform's pid range
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(pidDigits)));
    if (pid <= 0) {
        return false;
    }
    return pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH;
}

int removeLeftoverTemporaries(const std::string& path, LeftoverTemporaries which) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return 0;
    }
    DIR* listing = opendir(directoryOf(path).c_str());
    if (listing == nullptr) {
        return 0;
    }
    // Listed first and removed after: a directory changed while it is read
    // may skip entries on some file systems.
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(listing)) {
        if (isLeftover(entry->d_name, name, which)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    int removed = 0;
    for (const std::string& leftover : leftovers) {
        struct stat info {};
        // By name within the directory opened: unlink takes a link itself,
        // never what it points to.
        if (fstatat(dirfd(listing), leftover.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(info.st_mode) && unlinkat(dirfd(listing), leftover.c_str(), 0) == 0) {
            ++removed;
        }
    }
    closedir(listing);
    return removed;
}

std::string temporaryPathFor(const std::string& path) {
    return path + std::string(kTemporaryInfix) + std::to_string(getpid());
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
    return readRegularFileOrNothing(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK,
                                    [](const struct stat&) { return true; });
}

std::optional<std::string> readTrustedFile(const std::string& path, uid_t owner) {
    return readRegularFileOrNothing(path, kTrustedReadFlags, trustedBy(owner));
}

Result<std::optional<std::string>, SystemError> readTrustedFileIfAny(const std::string& path,
                                                                     uid_t owner) {
    return readRegularFile(path, kTrustedReadFlags, trustedBy(owner));
}

}  // namespace fanhelper
