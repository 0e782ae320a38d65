#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace fanhelper {

/// What the daemon is told by its arguments.
struct DaemonSettings {
    std::string socketPath;
    uid_t allowedUid = 0;

    bool operator==(const DaemonSettings&) const = default;
};

/// The argument after the first `--socket` (else FanDaemon::socketPath) and
/// the strict unsigned 32-bit value after the first `--allowed-uid` (else, or
/// when it does not read, 0: root only). Later occurrences are ignored.
DaemonSettings daemonSettings(const std::vector<std::string>& arguments);

}  // namespace fanhelper
