#pragma once

#include <string_view>

namespace fanhelper::InstalledDaemon {

/// Where the install puts the daemon and what launchd knows it by.
inline constexpr std::string_view label = "com.tarnwick.fanhelper";
inline constexpr std::string_view installedHelperPath =
    "/Library/PrivilegedHelperTools/com.tarnwick.fanhelper";
inline constexpr std::string_view plistPath = "/Library/LaunchDaemons/com.tarnwick.fanhelper.plist";
inline constexpr std::string_view logPath = "/var/log/tarnwick-fanhelper.log";

}  // namespace fanhelper::InstalledDaemon
