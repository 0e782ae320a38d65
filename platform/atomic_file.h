#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/result.h"
#include "platform/system_error.h"

namespace fanhelper {

struct FileOwner {
    uid_t user = 0;
    gid_t group = 0;
};

/// How replaceFile makes the new file.
struct FileReplacement {
    mode_t mode = 0600;
    /// Given to the new file before it holds any content; unset keeps the
    /// writer's own.
    std::optional<FileOwner> owner;
    /// Whether a failing chown stops the replacement (else it is ignored).
    bool ownerRequired = true;
    /// Synced: the file is flushed and closed before the rename (a delayed
    /// write error stops it there) and the directory is flushed after it.
    /// Otherwise the rename follows the content at once and the new file is
    /// handed back open, so the caller can hold on to its inode.
    bool synced = true;
};

/// Puts the content into the temporary file open at `fd`; an error names the
/// call that failed.
using ContentWriter =
    std::function<Result<void, SystemError>(int fd, const std::string& temporary)>;

/// "<path>.tmp.<pid>": beside `path`, so the rename stays on one file system
/// and is atomic, and named after the writer, so a leftover tells whose it was.
std::string temporaryPathFor(const std::string& path);

/// Whether the writer a leftover is named after (its pid in decimal digits)
/// may still be at work: this process, or any process kill(pid, 0) finds,
/// another user's and a zombie included. False for text that is no pid.
bool writerMayBeAlive(std::string_view pidDigits);

/// Which leftovers removeLeftoverTemporaries takes away.
struct LeftoverTemporaries {
    /// Also the temporaries of writers still alive: for a file with a single
    /// writer, which is not writing at the time of the call.
    bool ofLiveWriters = false;
    /// Also ".<name>.XXXXXX" and "<name>.XXXXXX" (six letters or digits), the
    /// names earlier versions gave their temporaries, which tell no writer.
    bool earlierNames = false;
};

/// Removes the regular files beside `path` that writers killed before their
/// rename left there: "<name>.tmp.<pid>" whose process is gone (this one
/// counts as alive), and more as `which` says. Never follows a link; a
/// directory that cannot be read is left as it is. Returns how many went.
int removeLeftoverTemporaries(const std::string& path, LeftoverTemporaries which);

/// Writes a new file at temporaryPathFor(path) with the mode and owner of
/// `how`, fills it through `write`, and renames it over `path`, so `path`
/// holds either its old content or the whole new one, never other
/// permissions. A leftover temporary of the same name (a writer with this pid
/// that died) is removed first; anything there that cannot be removed makes
/// the open fail instead of being written through. On failure the temporary
/// file is removed and the error names the temporary file, whatever the call.
/// The result holds the new file open unless `how.synced`.
Result<FileDescriptor, SystemError> replaceFile(const std::string& path, const FileReplacement& how,
                                                const ContentWriter& write);

/// replaceFile with `contents`, synced, mode and owner required. Errors name
/// `path` (e.g. "open /x/y: Permission denied").
Result<void, SystemError> writeFileAtomically(const std::string& path, const std::string& contents,
                                              mode_t mode, uid_t owner, gid_t group);

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

/// The whole file when it is a regular file, not reached through a symbolic
/// link, owned by `owner`, that neither its group nor others may write;
/// nothing otherwise. For state that a privileged process acts on.
std::optional<std::string> readTrustedFile(const std::string& path, uid_t owner);

/// readTrustedFile, telling the two kinds of nothing apart: nothing when no
/// file is there (a missing name or directory) or the file is not to be
/// trusted (a symbolic link, another owner, writable by others, not a
/// regular file); an error naming the call when a file may be there but
/// could not be read (EIO, EACCES, ...), so that a caller can leave it be.
Result<std::optional<std::string>, SystemError> readTrustedFileIfAny(const std::string& path,
                                                                     uid_t owner);

}  // namespace fanhelper
