#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/file_descriptor.h"
#include "platform/print_error.h"
#include "sim/file_identity.h"
#include "sim/machine_parser.h"
#include "sim/simulated_machine.h"
#include "sim/simulated_transport.h"
#include "sim/simulator_messages.h"
#include "sim/user_client.h"
#include "smc/parameter_block.h"

namespace fanhelper {

namespace msg = simulator_messages;

namespace {

// A machine file is a few dozen lines; anything this big is the wrong file
// (or a device that never ends) and is refused instead of read without end.
constexpr off_t kMaxMachineFileSize = 1 << 20;

std::string errnoText() {
    return std::strerror(errno);
}

// Holds flock on the sidecar lock file for one exchange. Without a lock file
// (a directory the caller may not write to) reads still work, because every
// writer replaces the machine file by rename and a reader sees either the old
// or the new file whole.
class FileLock {
  public:
    FileLock(int fd, bool exclusive) : fd_(fd) {
        if (fd_ >= 0) {
            while (flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) {
            flock(fd_, LOCK_UN);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

FileDescriptor openLockFile(const std::string& path) {
    // The lock file may sit in a shared directory: never follow a link there.
    // O_NONBLOCK: a FIFO planted there must not hang the open.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        // flock needs no write access, so another user's lock file serves too.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    return FileDescriptor(fd);
}

struct LoadedFile {
    FileDescriptor fd;  // kept open so the inode cannot be reused while cached
    struct stat status {};
    std::string text;
};

Result<LoadedFile, MachineFileError> loadFile(const std::string& target, const std::string& path) {
    LoadedFile loaded;
    loaded.fd = FileDescriptor(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!loaded.fd.valid() || fstat(loaded.fd.get(), &loaded.status) != 0) {
        return MachineFileError{path, 0, msg::cannotRead(errnoText())};
    }
    if (!S_ISREG(loaded.status.st_mode)) {
        return MachineFileError{path, 0, msg::kNotRegularFile};
    }
    if (loaded.status.st_size > kMaxMachineFileSize) {
        return MachineFileError{path, 0, msg::kTooLarge};
    }
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(loaded.fd.get(), buffer, sizeof buffer);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return MachineFileError{path, 0, msg::cannotRead(errnoText())};
        }
        loaded.text.append(buffer, static_cast<size_t>(got));
        if (loaded.text.size() > static_cast<size_t>(kMaxMachineFileSize)) {
            return MachineFileError{path, 0, msg::kTooLarge};
        }
    }
    return loaded;
}

// Writes `text` to a temporary file beside `path` with the given mode and
// owner and renames it over `path`. On success the open new file is returned
// so the caller can keep its inode pinned. An exchange saves the file at every
// write, so the save is not flushed to disk: the machine's memory need not
// outlive a crash of the host.
Result<LoadedFile, std::string> replaceMachineFile(const std::string& path, const std::string& text,
                                                   mode_t mode, std::optional<FileOwner> owner) {
    // Only root can keep a user's own machine file theirs when it (the daemon)
    // saves it; anyone else keeps their own ownership.
    const FileReplacement how{mode, geteuid() == 0 ? owner : std::nullopt,
                              /*ownerRequired=*/false, /*synced=*/false};
    Result<FileDescriptor, SystemError> replaced =
        replaceFile(path, how, [&text](int fd, const std::string& temporary) {
            return writeAll(fd, text) ? Result<void, SystemError>::success()
                                      : lastSystemError("write", temporary);
        });
    if (!replaced) {
        return replaced.error().text();
    }
    LoadedFile saved;
    saved.fd = std::move(replaced).value();
    if (fstat(saved.fd.get(), &saved.status) != 0) {
        saved.status = {};
    }
    saved.text = text;
    return saved;
}

class MachineFile final : public SimulatedTransport {
  public:
    explicit MachineFile(std::string path) : path_(std::move(path)), target_(resolved(path_)) {}

    /// Creates the file from the default machine when it is missing, then
    /// reads it. Anything there that is not a regular file (a device, a
    /// directory, a FIFO) is refused before a lock file is made beside it.
    Result<void, MachineFileError> load() {
        struct stat existing {};
        if (::stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
            return MachineFileError{path_, 0, msg::kNotRegularFile};
        }
        lock_ = openLockFile(target_ + ".lock");
        {
            FileLock lock(lock_.get(), true);
            removeDeadWritersTemporaries();
            struct stat status {};
            if (::stat(target_.c_str(), &status) != 0 && errno == ENOENT) {
                auto created =
                    replaceMachineFile(target_, defaultMachineText(), 0644, std::nullopt);
                if (!created) {
                    return MachineFileError{path_, 0, msg::cannotCreate(created.error())};
                }
                printDiagnostic(msg::createdDefaultMachine(path_));
            }
        }
        FileLock lock(lock_.get(), false);
        return refresh();
    }

    std::optional<std::string> machineModel() const override { return document_.machine.model; }

  protected:
    int32_t exchangeOpen(const Bytes& request, Bytes& reply, size_t& replySize) override {
        bool write = request.size() == static_cast<size_t>(smcSize) &&
                     request[block::commandOffset] == kSMCWriteBytes;
        {
            FileLock lock(lock_.get(), write);
            if (Result<void, MachineFileError> fresh = refresh(); !fresh) {
                printDiagnostic(fresh.error().diagnostic());
                return kIOReturnIOError;
            }
            if (write || !mayChangeState(document_.machine, request)) {
                return answerAndSave(request, reply, replySize);
            }
        }
        // A read that a pending reclaim counts is saved as a write is: under
        // the exclusive lock, on the file as it stands then.
        FileLock lock(lock_.get(), true);
        if (Result<void, MachineFileError> fresh = refresh(); !fresh) {
            printDiagnostic(fresh.error().diagnostic());
            return kIOReturnIOError;
        }
        return answerAndSave(request, reply, replySize);
    }

  private:
    // Answers under the lock the caller holds, and saves the file when the
    // exchange changed a key.
    int32_t answerAndSave(const Bytes& request, Bytes& reply, size_t& replySize) {
        ExchangeOutcome outcome = answerRequest(document_.machine, request, reply, replySize,
                                                rootForPrivilegedWrite(request), now());
        if (outcome.changedKey || !outcome.anchoredKeys.empty()) {
            // Writes that became visible meanwhile are saved as plain values,
            // so the file reads as the machine now stands.
            for (size_t settled : document_.machine.settle(now())) {
                updateKeyRecord(document_, settled);
            }
            for (size_t anchored : outcome.anchoredKeys) {
                updateKeyRecord(document_, anchored);
            }
            if (outcome.changedKey) {
                updateKeyRecord(document_, *outcome.changedKey);
            }
            auto saved =
                replaceMachineFile(target_, documentText(document_), file_.status.st_mode & 07777,
                                   FileOwner{file_.status.st_uid, file_.status.st_gid});
            if (!saved) {
                // The change did not reach the machine's memory: forget it by
                // reading the file again next time. A write says so and
                // fails; a read still answers what it saw, uncounted, so a
                // user who may not write the file can still look at it.
                file_ = LoadedFile{};
                if (request[block::commandOffset] != kSMCWriteBytes) {
                    return outcome.returnCode;
                }
                printDiagnostic(std::string(msg::kPrefix) + msg::cannotSave(path_, saved.error()));
                return kIOReturnIOError;
            }
            file_ = std::move(saved).value();
            // rename() may touch the inode's change time; take the status as
            // the next stat() will see it.
            if (fstat(file_.fd.get(), &file_.status) != 0) {
                file_ = LoadedFile{};
            }
        }
        return outcome.returnCode;
    }

    // Many processes write the file, and one that cannot open the lock file
    // saves without it, so a temporary beside the file is a leftover only
    // when the writer its name gives is gone. Run under the exclusive lock
    // once, when the machine is opened, so that a run that saves nothing
    // clears what others left too; not at every save, as it lists the
    // directory.
    void removeDeadWritersTemporaries() {
        (void)removeLeftoverTemporaries(target_, LeftoverTemporaries{});
    }

    // Parses the file again only when it is no longer the one last read.
    Result<void, MachineFileError> refresh() {
        struct stat status {};
        if (file_.fd.valid() && ::stat(target_.c_str(), &status) == 0 &&
            fileIdentity(status) == fileIdentity(file_.status)) {
            return {};
        }
        Result<LoadedFile, MachineFileError> loaded = loadFile(target_, path_);
        if (!loaded) {
            return loaded.error();
        }
        Result<MachineDocument, MachineFileError> parsed =
            parseMachineText(loaded.value().text, path_);
        if (!parsed) {
            return parsed.error();
        }
        document_ = std::move(parsed).value();
        file_ = std::move(loaded).value();
        return {};
    }

    // Saving renames a new file into place; through a symbolic link that would
    // replace the link, so the file it points to is the one kept up to date.
    static std::string resolved(const std::string& path) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) {
            return path;
        }
        std::string result = real;
        std::free(real);
        return result;
    }

    std::string path_;    // as given, for diagnostics
    std::string target_;  // the file itself
    FileDescriptor lock_;
    LoadedFile file_;
    MachineDocument document_;
};

}  // namespace

Result<std::shared_ptr<SmcTransport>, MachineFileError> openMachineFile(const std::string& path) {
    auto machine = std::make_shared<MachineFile>(path);
    if (Result<void, MachineFileError> loaded = machine->load(); !loaded) {
        return loaded.error();
    }
    return std::shared_ptr<SmcTransport>(std::move(machine));
}

}  // namespace fanhelper
