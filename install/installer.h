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

/// What --uninstall-daemon is asked to do beyond removing the daemon.
struct UninstallOptions {
    /// --purge: the saved profiles go too (they stay otherwise, so that a
    /// reinstall finds them).
    bool purge = false;
};

/// --uninstall-daemon [--purge]. Prints its one result line; returns the
/// exit status.
ExitStatus uninstallDaemon(const UninstallOptions& options);

}  // namespace fanhelper
