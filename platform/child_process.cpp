#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/child_descriptors.h"

extern char** environ;

namespace fanhelper {
namespace {

std::string describeErrno(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

void closeQuietly(int fd) {
    if (fd >= 0) {
        close(fd);
    }
}

// macOS has no pipe2, so the flag is set right after pipe(); the program has
// one thread, so no spawn can happen in between. Neither end may sit on 0, 1
// or 2 (possible when the caller runs with closed standard descriptors):
// dup2 onto itself would keep the flag, and the child would lose its output.
// Takes over `fd`: returns the descriptor to use, or -1 (errno set) with `fd`
// closed.
int makePrivate(int fd) {
    if (fd > STDERR_FILENO && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
        return fd;
    }
    int moved = fd > STDERR_FILENO ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    close(fd);
    errno = error;
    return moved;
}

/// The pipe both output streams of the child write into; both ends are
/// close-on-exec in this process.
struct OutputPipe {
    int readEnd = -1;
    int writeEnd = -1;
    int error = 0;

    OutputPipe() {
        int fds[2] = {-1, -1};
        if (pipe(fds) != 0) {
            error = errno;
            return;
        }
        readEnd = makePrivate(fds[0]);
        if (readEnd < 0) {
            error = errno;
            close(fds[1]);
            return;
        }
        writeEnd = makePrivate(fds[1]);
        if (writeEnd < 0) {
            error = errno;
        }
    }
    ~OutputPipe() {
        closeQuietly(readEnd);
        closeQuietly(writeEnd);
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    void closeWriteEnd() {
        closeQuietly(writeEnd);
        writeEnd = -1;
    }
};

struct SpawnSetup {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool attributesMade = false;
    bool actionsMade = false;

    SpawnSetup() = default;
    ~SpawnSetup() {
        if (actionsMade) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attributesMade) {
            posix_spawnattr_destroy(&attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // Returns 0 or an errno value. A child that may be stopped leads a
    // process group of its own, so that what it started goes with it.
    int prepare(int outputFd, bool ownGroup) {
        int rc = posix_spawnattr_init(&attributes);
        if (rc != 0) {
            return rc;
        }
        attributesMade = true;
        rc = posix_spawn_file_actions_init(&actions);
        if (rc != 0) {
            return rc;
        }
        actionsMade = true;

        // The daemon ignores SIGPIPE; an ignored disposition survives exec, so
        // every signal is reset to its default and none stays blocked.
        sigset_t defaults;
        sigfillset(&defaults);
        sigdelset(&defaults, SIGKILL);
        sigdelset(&defaults, SIGSTOP);
        sigset_t noneBlocked;
        sigemptyset(&noneBlocked);
        if ((rc = posix_spawnattr_setsigdefault(&attributes, &defaults)) != 0 ||
            (rc = posix_spawnattr_setsigmask(&attributes, &noneBlocked)) != 0) {
            return rc;
        }

        if ((rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO)) != 0 ||
            (rc = posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO)) != 0) {
            return rc;
        }
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (ownGroup) {
            if ((rc = posix_spawnattr_setpgroup(&attributes, 0)) != 0) {
                return rc;
            }
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        if ((rc = keepOnlyStandardDescriptors(actions, flags)) != 0) {
            return rc;
        }
        return posix_spawnattr_setflags(&attributes, flags);
    }
};

std::string readToEnd(int fd) {
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return output;
        }
    }
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

ChildOutcome notStarted(std::string description) {
    ChildOutcome outcome;
    outcome.startError = std::move(description);
    return outcome;
}

}  // namespace

void ChildStopper::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    if (running_ > 0) {
        (void)kill(-running_, SIGKILL);
        killed_ = true;
    }
}

bool ChildStopper::killed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return killed_;
}

void ChildStopper::started(pid_t pid) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = pid;
    if (stopped_) {
        (void)kill(-pid, SIGKILL);
        killed_ = true;
    }
}

void ChildStopper::ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = 0;
}

ChildOutcome runChild(const std::string& path, const std::vector<std::string>& arguments) {
    return runChild(path, arguments, nullptr);
}

ChildOutcome runChild(const std::string& path, const std::vector<std::string>& arguments,
                      ChildStopper* stopper) {
    OutputPipe output;
    if (output.error != 0) {
        return notStarted(describeErrno("pipe", output.error));
    }
    SpawnSetup setup;
    if (int rc = setup.prepare(output.writeEnd, stopper != nullptr); rc != 0) {
        return notStarted(describeErrno(path, rc));
    }

    std::vector<std::string> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> argvPointers;
    argvPointers.reserve(argv.size() + 1);
    for (std::string& argument : argv) {
        argvPointers.push_back(argument.data());
    }
    argvPointers.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                         environ);
    if (rc != 0) {
        return notStarted(describeErrno(path, rc));
    }
    // Only the child may hold the write end, or the read below never sees EOF.
    output.closeWriteEnd();

    if (stopper != nullptr) {
        stopper->started(pid);
    }
    ChildOutcome outcome;
    outcome.started = true;
    outcome.output = readToEnd(output.readEnd);
    // Not reaped yet: until it is, a kill cannot reach another process.
    if (stopper != nullptr) {
        stopper->ended();
    }
    outcome.status = waitForExit(pid);
    return outcome;
}

}  // namespace fanhelper
