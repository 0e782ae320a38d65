#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace fanhelper {

/// What the daemon is told by its arguments.
struct DaemonSettings {
    std::string socketPath;
    uid_t allowedUid = 0;
    /// The teams one of which must have signed a peer other than root (none:
    /// any process of the allowed user); nothing when an --allowed-team-id
    /// is wrong, which the daemon refuses to start with.
    std::optional<std::vector<std::string>> allowedTeamIds = std::vector<std::string>{};
    /// The temperature ceiling in °C above which the fans go back to the
    /// system (0: none); nothing when --thermal-ceiling does not read as a
    /// whole number from 0 to 150, which the daemon refuses to start with.
    std::optional<int> thermalCeiling = 100;
    /// Where the history is kept through a restart (empty: nowhere); nothing
    /// when --history-file is not an absolute path of a file, which the
    /// daemon refuses to start with.
    std::optional<std::string> historyFile = std::string();

    bool operator==(const DaemonSettings&) const = default;
};

/// The argument after the first `--socket` (else FanDaemon::socketPath) and
/// the strict unsigned 32-bit value after the first `--allowed-uid` (else, or
/// when it does not read, 0: root only). Later occurrences are ignored. Every
/// --allowed-team-id counts (teamIdsFromArguments).
DaemonSettings daemonSettings(const std::vector<std::string>& arguments);

}  // namespace fanhelper
