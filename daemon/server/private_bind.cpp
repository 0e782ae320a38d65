#include "daemon/server/private_bind.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace fanhelper {
namespace {

// The name the socket has inside the private directory; binding it relative
// to that directory keeps the address short whatever the final path's length.
constexpr const char* kBoundName = "s";
constexpr int kDirectoryAttempts = 16;
constexpr size_t kSuffixDigits = 8;

struct SplitPath {
    std::string directory;
    std::string name;
};

SplitPath split(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// ".<name>.bind.<pid>.<8 hex digits>": named after the binder, so that a
// later start can tell a dead binder's directory from one still in use.
std::string privateDirectoryPrefix(const std::string& base) {
    return "." + base + ".bind.";
}

bool isHex(std::string_view text, size_t length) {
    return text.size() == length &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A private directory a binder left: one whose binder is gone, or one of the
// names earlier versions gave (".<name>.bind.<8 hex digits>"), which tell no
// binder and are no longer made.
bool isLeftoverDirectory(std::string_view entry, const std::string& prefix) {
    if (entry.substr(0, prefix.size()) != prefix) {
        return false;
    }
    std::string_view rest = entry.substr(prefix.size());
    if (isHex(rest, kSuffixDigits)) {
        return true;
    }
    const size_t dot = rest.find('.');
    return dot != std::string_view::npos && isHex(rest.substr(dot + 1), kSuffixDigits) &&
           !rest.substr(0, dot).empty() && !writerMayBeAlive(rest.substr(0, dot));
}

// Removes what binders that died (or whose openat failed) left beside the
// socket: their private directories and the socket bound in one. Only a
// directory this user made owner-only is taken, and only through the
// descriptor of what was checked; anything else in it keeps it where it is.
void removeLeftoverDirectories(int parent, const std::string& base) {
    const int copy = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (listing == nullptr) {
        if (copy >= 0) {
            (void)close(copy);
        }
        return;
    }
    const std::string prefix = privateDirectoryPrefix(base);
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(listing)) {
        if (isLeftoverDirectory(entry->d_name, prefix)) {
            leftovers.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    for (const std::string& name : leftovers) {
        FileDescriptor inside(openat(parent, name.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!inside.valid() || fstat(inside.get(), &info) != 0 || info.st_uid != geteuid() ||
            (info.st_mode & 077) != 0) {
            continue;
        }
        (void)unlinkat(inside.get(), kBoundName, 0);
        (void)unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

// A directory of ours inside `parent`, open. Its name is random so that a
// name made in advance by someone else only costs another attempt (mkdirat
// never follows or reuses what is there), and the open checks that the
// directory reached is still one only we may enter.
struct PrivateDirectory {
    std::string name;
    FileDescriptor fd;
};

std::optional<PrivateDirectory> makePrivateDirectory(int parent, const std::string& base) {
    std::random_device random;
    for (int attempt = 0; attempt < kDirectoryAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        PrivateDirectory made{
            privateDirectoryPrefix(base) + std::to_string(getpid()) + "." + suffix,
            FileDescriptor()};
        if (mkdirat(parent, made.name.c_str(), 0700) != 0) {
            if (errno == EEXIST) {
                continue;
            }
            return std::nullopt;
        }
        made.fd = FileDescriptor(
            openat(parent, made.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!made.fd.valid() || fstat(made.fd.get(), &info) != 0 || info.st_uid != geteuid() ||
            (info.st_mode & 077) != 0) {
            // Swapped between mkdirat and openat: not ours to use or remove.
            // Ours was moved aside; another name is tried.
            errno = EEXIST;
            continue;
        }
        return made;
    }
    return std::nullopt;
}

// bind(2) takes a path; with the private directory as working directory the
// path is a single name that no other user can redirect. The program has one
// thread, so nothing else runs while the working directory is borrowed.
int bindInside(int fd, int directory) {
    FileDescriptor here(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!here.valid() || fchdir(directory) != 0) {
        return -1;
    }
    const int result = bindPrivately(fd, *makeSocketAddress(kBoundName));
    const int error = errno;
    if (fchdir(here.get()) != 0) {
        return -1;
    }
    errno = error;
    return result;
}

}  // namespace

// Binds under umask 0177 so the socket file is 0600 from its first moment:
// there is no window before chmod in which another user could connect. The
// program has one thread, so no other file is created under this umask.
int bindPrivately(int fd, const SocketAddress& address) {
    const mode_t previous = umask(0177);
    const int result =
        bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    const int error = errno;
    umask(previous);
    errno = error;
    return result;
}

int bindSocketFile(int fd, const std::string& path, uid_t owner) {
    const SplitPath where = split(path);
    if (where.name.empty()) {
        // "" or a directory's path: nothing can be bound there, and bind
        // itself says why, without creating anything.
        return bindPrivately(fd, *makeSocketAddress(path));
    }
    FileDescriptor parent(open(where.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid()) {
        return -1;
    }
    removeLeftoverDirectories(parent.get(), where.name);
    std::optional<PrivateDirectory> directory = makePrivateDirectory(parent.get(), where.name);
    if (!directory) {
        return -1;
    }
    const int inside = directory->fd.get();
    int result = bindInside(fd, inside);
    int error = errno;
    if (result == 0) {
        // Only this process can put anything into the directory, so the name
        // holds the socket just bound; the check costs nothing and keeps it so.
        struct stat info {};
        if (fstatat(inside, kBoundName, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(info.st_mode)) {
            result = -1;
            error = EEXIST;
        }
    }
    if (result == 0) {
        (void)fchmodat(inside, kBoundName, 0600, 0);
        (void)fchownat(inside, kBoundName, owner, 0, AT_SYMLINK_NOFOLLOW);
        // rename replaces a link or file at the final name itself, never what
        // a link there points to.
        result = renameat(inside, kBoundName, parent.get(), where.name.c_str());
        // A directory in the way is what made bind fail with EADDRINUSE when
        // it bound the final name itself; the log keeps telling it so.
        error = result != 0 && (errno == EISDIR || errno == ENOTEMPTY || errno == EEXIST)
                    ? EADDRINUSE
                    : errno;
    }
    (void)unlinkat(inside, kBoundName, 0);
    (void)unlinkat(parent.get(), directory->name.c_str(), AT_REMOVEDIR);
    errno = error;
    return result;
}

}  // namespace fanhelper
