#pragma once

#include <string_view>

namespace fanhelper::InstalledDaemon {

/// Where the install puts the daemon and what launchd knows it by.
inline constexpr std::string_view label = "com.tarnwick.fanhelper";
inline constexpr std::string_view installedHelperPath =
    "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper";
inline constexpr std::string_view plistPath = "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist";
inline constexpr std::string_view logPath = "/var/log/tarnwick-fanhelper.log";

/// What the job's ExitTimeOut gives the daemon between launchd's SIGTERM and
/// its SIGKILL (launchd's own default is 20), and so what the uninstall waits
/// for the daemon's AUTO: handing back a fan through the unlock path can take
/// 1.6 + 3 + 30 x 0.9 seconds, and two fans must fit.
inline constexpr int exitTimeoutSeconds = 90;

}  // namespace fanhelper::InstalledDaemon
