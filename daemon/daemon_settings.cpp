#include "daemon/daemon_settings.h"

#include <algorithm>

#include "platform/option_value.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/team_ids.h"

namespace fanhelper {

DaemonSettings daemonSettings(const std::vector<std::string>& arguments) {
    DaemonSettings settings;
    settings.socketPath =
        optionValue(arguments, "--socket").value_or(std::string(FanDaemon::socketPath));
    if (auto uid = optionValue(arguments, "--allowed-uid")) {
        settings.allowedUid = parseUInt32(*uid).value_or(0);
    }
    settings.allowedTeamIds = teamIdsFromArguments(arguments);
    if (std::find(arguments.begin(), arguments.end(), "--thermal-ceiling") != arguments.end()) {
        const auto ceiling = optionValue(arguments, "--thermal-ceiling");
        const std::optional<uint32_t> value = ceiling ? parseUInt32(*ceiling) : std::nullopt;
        settings.thermalCeiling =
            value && *value <= 150 ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
    }
    return settings;
}

}  // namespace fanhelper
