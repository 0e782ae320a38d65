/*
 * Keeps the old executable reachable under a second name while an install replaces it, then either
 * puts it back or drops that name. The caller records each step in InstallWrites as it happens,
 * since the undo acts only on what is recorded.
 */
#include "install/install_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/atomic_file.h"

namespace fanhelper {

std::string previousCopyPathFor(const std::string& path) {
    return temporaryPathFor(path + ".previous");
}

std::optional<std::string> keepPreviousCopy(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // A leftover under this name would make linkat fail with EEXIST.
    const std::string previous = previousCopyPathFor(path);
    (void)unlink(previous.c_str());
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, previous.c_str(), 0) != 0) {
        return std::nullopt;
    }
    return previous;
}

void undoInstallWrites(const InstallWrites& writes) {
    if (writes.previousExecutable) {
        // Before the new copy is written both names are one file, and renaming between two links
        // to the same file does nothing, so the spare name is unlinked instead.
        if (writes.executableWritten) {
            (void)std::rename(writes.previousExecutable->c_str(), writes.executable.c_str());
        } else {
            (void)unlink(writes.previousExecutable->c_str());
        }
    } else if (writes.executableWritten && !writes.executableExisted) {
        // A new copy that replaced something not kept stays instead: removing
        // it would leave neither.
        (void)unlink(writes.executable.c_str());
    }
    // Files go before directories, which rmdir removes only when empty.
    for (const std::string& file : writes.createdFiles) {
        (void)unlink(file.c_str());
    }
    for (auto it = writes.createdDirectories.rbegin(); it != writes.createdDirectories.rend();
         ++it) {
        (void)rmdir(it->c_str());
    }
}

void keepInstallWrites(const InstallWrites& writes) {
    if (writes.previousExecutable) {
        (void)unlink(writes.previousExecutable->c_str());
    }
}

}  // namespace fanhelper
