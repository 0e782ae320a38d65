/*
 * Builds the newsyslog entry as three comment lines and one data line, taking the log's path from
 * InstalledDaemon.
 */
#include "install/log_rotation.h"

#include "install/installed_daemon.h"

namespace fanhelper::LogRotation {

std::string config() {
    std::string text =
        "# The tarnwick-fanhelper daemon's log, rotated by newsyslog(8). Written by\n"
        "# `tarnwick-fanhelper --install-daemon`, removed by --uninstall-daemon.\n"
        "# logfilename                    [owner:group]  mode  count  size  when  flags\n";
    text += InstalledDaemon::logPath;
    // The size column counts kilobytes, so 1024 gives 1 MiB.
    text += "  root:wheel     644   5      1024  *     N\n";
    return text;
}

}  // namespace fanhelper::LogRotation
