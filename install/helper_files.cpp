/*
 * Finds the executable to install, makes the directories it goes into and copies it there under a
 * temporary name until it is whole. The directory has to exist before the copy starts, because the
 * temporary file is made beside the destination and installExecutableCopy makes no directory
 * itself. Failures come back as a SystemError naming the call and the path, and no state is kept
 * between calls.
 */
#include "install/helper_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace fanhelper {
namespace {

// realpath needs every component of the path to exist and a buffer of PATH_MAX bytes; after a
// failure the buffer is not used.
std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return path;
    }
    return buffer;
}

// Directories often pass the X_OK check too, so S_ISREG keeps one named like the program from
// ending the PATH search.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

Result<void, SystemError> copyInto(int from, const std::string& source, int to,
                                   const std::string& temporary) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // A read may return less than a full buffer, so only a count of 0 ends the copy: 150000
        // bytes can arrive as 65536, 65536 and 18928.
        ssize_t count = read(from, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastSystemError("read", source);
        }
        if (count == 0) {
            return Result<void, SystemError>::success();
        }
        if (!writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(count)))) {
            return lastSystemError("write", temporary);
        }
    }
}

}  // namespace

std::string sourceExecutablePath(const std::string& argv0) {
    if (!argv0.empty() && argv0.find('/') == std::string::npos) {
        const char* searchPath = std::getenv("PATH");
        std::string_view remaining = searchPath != nullptr ? searchPath : "";
        while (searchPath != nullptr) {
            // With PATH "/usr/bin::/bin" the rounds try /usr/bin, the working directory and /bin.
            // In the last one `colon` is npos and substr takes the whole rest; without the break,
            // npos + 1 would wrap to 0 and the loop would never end.
            size_t colon = remaining.find(':');
            std::string directory(remaining.substr(0, colon));
            // An empty PATH entry means the working directory, as for execvp.
            std::string candidate =
                (directory.empty() ? std::string(".") : directory) + "/" + argv0;
            if (isExecutableFile(candidate)) {
                return resolved(candidate);
            }
            if (colon == std::string_view::npos) {
                break;
            }
            remaining.remove_prefix(colon + 1);
        }
    }
    return resolved(argv0);
}

Result<std::vector<std::string>, SystemError> ensureDirectory(const std::string& path) {
    // Walk down from the top so each missing level is made with its own mode
    // and owner, not with whatever the umask would leave.
    std::vector<std::string> created;
    // Innermost first, since rmdir only removes empty directories. The error is built before this
    // runs, so rmdir cannot disturb its errno.
    auto fail = [&created](SystemError error) -> Result<std::vector<std::string>, SystemError> {
        for (auto it = created.rbegin(); it != created.rend(); ++it) {
            (void)rmdir(it->c_str());
        }
        return error;
    };
    size_t next = 0;
    while (next != std::string::npos) {
        // Searching from next + 1 skips a leading slash: "/a/b" gives "/a", then "/a/b" when find
        // returns npos, which also ends the loop.
        next = path.find('/', next + 1);
        std::string prefix = path.substr(0, next);
        if (prefix.empty()) {
            continue;
        }
        struct stat info {};
        if (stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return fail(SystemError{"mkdir", prefix, ENOTDIR});
            }
            continue;
        }
        if (mkdir(prefix.c_str(), 0755) != 0) {
            // Another process may have made this level since the stat. It is not recorded as
            // created, so a later failure leaves it alone.
            if (errno != EEXIST) {
                return fail(lastSystemError("mkdir", prefix));
            }
            continue;
        }
        created.push_back(prefix);
        (void)chmod(prefix.c_str(), 0755);
        (void)chown(prefix.c_str(), 0, 0);
    }
    return created;
}

Result<void, SystemError> installExecutableCopy(const std::string& source,
                                                const std::string& destination) {
    // Opened before the destination is touched, so an unreadable source changes nothing there.
    FileDescriptor from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.valid()) {
        return lastSystemError("open", source);
    }
    struct stat existing {};
    if (lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) &&
        rmdir(destination.c_str()) != 0) {
        // rename cannot replace a directory; an empty one is removed first.
        return lastSystemError("remove", destination);
    }

    // Mode and owner go on before the file gets its real name, so launchd can
    // never see the executable with other permissions.
    const FileReplacement how{0755, FileOwner{0, 0}, /*ownerRequired=*/false, /*synced=*/true};
    Result<FileDescriptor, SystemError> replaced =
        replaceFile(destination, how, [&](int to, const std::string& temporary) {
            return copyInto(from.get(), source, to, temporary);
        });
    if (replaced) {
        return Result<void, SystemError>::success();
    }
    // The install's error lines have always named these two steps this way.
    SystemError error = replaced.error();
    // A failed open of the source has already returned above, so "open" here concerns the
    // temporary file. For a destination without a slash, npos + 1 wraps to 0, the directory is
    // empty and "." is reported.
    if (error.call == "open") {
        std::string directory = destination.substr(0, destination.find_last_of('/') + 1);
        error = SystemError{"create temporary file in", directory.empty() ? "." : directory,
                            error.error};
    } else if (error.call == "rename") {
        error.path = destination;
    }
    return error;
}

}  // namespace fanhelper
