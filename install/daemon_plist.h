#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper {

/// The launchd job definition for the installed daemon and `allowedUID`. With
/// `appBundleIds` it also names the apps the daemon belongs to
/// (AssociatedBundleIdentifiers, XML-escaped), which System Settings shows it
/// under in Login Items.
std::string daemonPlist(uint32_t allowedUID, const std::vector<std::string>& appBundleIds = {});

}  // namespace fanhelper
