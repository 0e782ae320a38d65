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

}  // namespace fanhelper
