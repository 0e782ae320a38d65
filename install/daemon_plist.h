#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fanhelper {

/// The launchd job definition for the installed daemon and `allowedUID`. With
/// `appBundleIds` it also names the apps the daemon belongs to
/// (AssociatedBundleIdentifiers, XML-escaped), which System Settings shows it
/// under in Login Items. With `teamIds` the daemon's arguments pin its
/// clients to apps those teams signed (--allowed-team-id, once each). With
/// `thermalCeiling` the daemon is given --thermal-ceiling, and with
/// `historyFile` --history-file (XML-escaped).
std::string daemonPlist(uint32_t allowedUID, const std::vector<std::string>& appBundleIds = {},
                        const std::vector<std::string>& teamIds = {},
                        std::optional<int> thermalCeiling = std::nullopt,
                        const std::optional<std::string>& historyFile = std::nullopt);

}  // namespace fanhelper
