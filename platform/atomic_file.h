#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

#include "platform/result.h"

namespace fanhelper {

/// Writes `contents` to a temporary file beside `path`, sets its mode and
/// owner, flushes it, and renames it over `path`, so `path` never holds partial
/// content or other permissions. On failure nothing is left behind and the
/// error is a description of what failed (e.g. "open /x/y: Permission denied").
Result<void, std::string> writeFileAtomically(const std::string& path, const std::string& contents,
                                              mode_t mode, uid_t owner, gid_t group);

/// The whole file, or nothing when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path);

/// The whole file when it is a regular file, not reached through a symbolic
/// link, owned by `owner`, that neither its group nor others may write;
/// nothing otherwise. For state that a privileged process acts on.
std::optional<std::string> readTrustedFile(const std::string& path, uid_t owner);

}  // namespace fanhelper
