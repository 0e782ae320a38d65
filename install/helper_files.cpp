#include "install/helper_files.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace fanhelper {
namespace {

std::string failure(std::string_view call, const std::string& path, int error) {
    std::string text(call);
    text += " ";
    text += path;
    text += ": ";
    text += std::strerror(error);
    return text;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    if (realpath(path.c_str(), buffer) == nullptr) {
        return path;
    }
    return buffer;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

// Writes all of `size` bytes, retrying after signals and short writes.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    /// Closes now and reports whether the close succeeded (a delayed write
    /// error of the file system shows up here).
    bool closeNow() {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

Result<void, std::string> copyInto(int from, const std::string& source, int to,
                                   const std::string& temporary) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t count = read(from, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure("read", source, errno);
        }
        if (count == 0) {
            return Result<void, std::string>::success();
        }
        if (!writeAll(to, buffer.data(), static_cast<size_t>(count))) {
            return failure("write", temporary, errno);
        }
    }
}

}  // namespace

std::string sourceExecutablePath(const std::string& argv0) {
    if (!argv0.empty() && argv0.find('/') == std::string::npos) {
        const char* searchPath = std::getenv("PATH");
        std::string_view remaining = searchPath != nullptr ? searchPath : "";
        while (searchPath != nullptr) {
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

Result<void, std::string> ensureDirectory(const std::string& path) {
    // Walk down from the top so each missing level is made with its own mode
    // and owner, not with whatever the umask would leave.
    size_t next = 0;
    while (next != std::string::npos) {
        next = path.find('/', next + 1);
        std::string prefix = path.substr(0, next);
        if (prefix.empty()) {
            continue;
        }
        struct stat info {};
        if (stat(prefix.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                return failure("mkdir", prefix, ENOTDIR);
            }
            continue;
        }
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
            return failure("mkdir", prefix, errno);
        }
        (void)chmod(prefix.c_str(), 0755);
        (void)chown(prefix.c_str(), 0, 0);
    }
    return Result<void, std::string>::success();
}

Result<void, std::string> installExecutableCopy(const std::string& source,
                                                const std::string& destination) {
    FileDescriptor from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) {
        return failure("open", source, errno);
    }
    struct stat existing {};
    if (lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode) &&
        rmdir(destination.c_str()) != 0) {
        // rename cannot replace a directory; an empty one is removed first.
        return failure("remove", destination, errno);
    }

    std::string temporary = destination + ".XXXXXX";
    FileDescriptor to(mkostemp(temporary.data(), O_CLOEXEC));
    if (to.get() < 0) {
        std::string directory = destination.substr(0, destination.find_last_of('/') + 1);
        return failure("create temporary file in", directory.empty() ? "." : directory, errno);
    }
    auto discard = [&temporary](std::string error) -> Result<void, std::string> {
        (void)unlink(temporary.c_str());
        return error;
    };
    // Mode and owner go on before the file gets its real name, so launchd can
    // never see the executable with other permissions.
    if (fchmod(to.get(), 0755) != 0) {
        return discard(failure("chmod", temporary, errno));
    }
    (void)fchown(to.get(), 0, 0);
    if (auto copied = copyInto(from.get(), source, to.get(), temporary); !copied) {
        return discard(copied.error());
    }
    if (fsync(to.get()) != 0) {
        return discard(failure("fsync", temporary, errno));
    }
    if (!to.closeNow()) {
        return discard(failure("close", temporary, errno));
    }
    if (rename(temporary.c_str(), destination.c_str()) != 0) {
        return discard(failure("rename", destination, errno));
    }
    return Result<void, std::string>::success();
}

}  // namespace fanhelper
