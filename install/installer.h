#pragma once

#include <string>
#include <vector>

#include "platform/exit_status.h"

namespace fanhelper {

/// --install-daemon --allowed-uid UID. `executablePath` is the process's argv[0],
/// which names the file to install only when the platform cannot tell.
/// Prints its one result line; returns the exit status.
ExitStatus installDaemon(const std::vector<std::string>& arguments,
                         const std::string& executablePath);

/// --uninstall-daemon. Prints its one result line; returns the exit status.
ExitStatus uninstallDaemon();

}  // namespace fanhelper
