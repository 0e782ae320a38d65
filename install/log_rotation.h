#pragma once

#include <string>
#include <string_view>

namespace fanhelper::LogRotation {

/// newsyslog's entry for the daemon's log, which the install puts in place
/// and the uninstall removes: newsyslog reads every file of that folder.
inline constexpr std::string_view configPath = "/etc/newsyslog.d/com.tarnwick.fanhelper.conf";

/// The file's text: the log is rotated once it passes 1 MiB, five old ones
/// kept, with no process to signal. The daemon writes to the descriptor
/// launchd opened at its start, so until it restarts its lines follow the
/// renamed file; that is why the old ones are not compressed.
std::string config();

}  // namespace fanhelper::LogRotation
