/*
 * Reads the daemon's start arguments into one DaemonSettings, reporting nothing itself: a wrong
 * ceiling or history path is left as nullopt for the caller to act on.
 */
#include "daemon/daemon_settings.h"

#include "platform/option_value.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/history_file_option.h"
#include "protocol/team_ids.h"
#include "protocol/thermal_ceiling.h"

namespace fanhelper {

DaemonSettings daemonSettings(const std::vector<std::string>& arguments) {
    DaemonSettings settings;
    settings.socketPath =
        optionValue(arguments, "--socket").value_or(std::string(FanDaemon::socketPath));
    if (auto uid = optionValue(arguments, "--allowed-uid")) {
        settings.allowedUid = parseUInt32(*uid).value_or(0);
    }
    settings.allowedTeamIds = teamIdsFromArguments(arguments);
    const ThermalCeilingArgument ceiling = thermalCeilingFromArguments(arguments);
    // An explicit 0 is a present value, so value_or keeps it; only a valid result without a number
    // takes the default.
    settings.thermalCeiling =
        ceiling.valid ? std::optional<int>(ceiling.ceiling.value_or(kDefaultThermalCeiling))
                      : std::nullopt;
    const HistoryFileArgument history = historyFileFromArguments(arguments);
    // No path becomes an empty string, which must stay distinct from the nullopt of a wrong one.
    settings.historyFile =
        history.valid ? std::optional<std::string>(history.path.value_or("")) : std::nullopt;
    return settings;
}

}  // namespace fanhelper
