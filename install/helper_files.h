#pragma once

#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/system_error.h"

namespace fanhelper {

/// The file that `argv0` names: a name without a slash is looked up in PATH as
/// the shell did to start us (falling back to the working directory), a
/// relative path is taken from the working directory, and every symbolic link
/// is resolved. When nothing can be resolved the text comes back unchanged, so
/// the copy reports the real error.
std::string sourceExecutablePath(const std::string& argv0);

/// Makes sure `path` is a directory, creating it and any missing parent with
/// mode 0755, owner 0 and group 0. An existing directory is left as it is.
/// The directories it made, outermost first; on failure it removes them
/// again, and the error describes the failing call, e.g.
/// "mkdir /a/b: Permission denied".
Result<std::vector<std::string>, SystemError> ensureDirectory(const std::string& path);

/// Copies `source` to a temporary file beside `destination`, gives it mode 0755
/// and owner 0:0 (where the caller may give it away), and renames it over
/// `destination`. `destination` thus holds
/// either its old content or the whole new executable, never a partial copy;
/// on failure the temporary file is removed.
Result<void, SystemError> installExecutableCopy(const std::string& source,
                                                const std::string& destination);

/// Removes the download quarantine mark, where the platform has one; the
/// result is of no interest (most files carry no mark).
void removeQuarantine(const std::string& path);

}  // namespace fanhelper
