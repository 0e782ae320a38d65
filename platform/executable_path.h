#pragma once

#include <optional>
#include <string>

namespace fanhelper {

/// The absolute path of the running executable with every symbolic link
/// resolved, as the kernel knows it, whatever argv[0] says. Nothing when the
/// platform cannot tell (the file was removed since, or the query failed).
std::optional<std::string> runningExecutablePath();

}  // namespace fanhelper
