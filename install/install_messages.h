#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "install/launchctl.h"
#include "platform/shared_words.h"

namespace fanhelper::install_messages {

/// The result lines of --install-daemon and --uninstall-daemon, word for word.
inline constexpr std::string_view kRootRequired =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kRootRequired>;
inline constexpr std::string_view kInvalidAllowedUid = "ERROR invalid_allowed_uid";
/// An --app-bundle-id without a value, or with one that is not a bundle
/// identifier; --print-daemon-plist refuses it too.
inline constexpr std::string_view kInvalidAppBundleId = "ERROR invalid_app_bundle_id";
/// An --allowed-team-id without a value, with one that is not ten upper-case
/// letters or digits, or given more than four times; --print-daemon-plist and
/// --daemon refuse it too.
inline constexpr std::string_view kInvalidAllowedTeamId =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidAllowedTeamId>;
/// A --thermal-ceiling without a value or with one that is not a whole
/// number of degrees from 0 to 150.
inline constexpr std::string_view kInvalidThermalCeiling =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidThermalCeiling>;
/// A --history-file without a value or with one that is not an absolute path
/// of a file.
inline constexpr std::string_view kInvalidHistoryFile =
    shared_words::joined<shared_words::kErrorPrefix, shared_words::kInvalidHistoryFile>;
inline constexpr std::string_view kUninstalled = "OK daemon_uninstalled";
/// What --uninstall-daemon removed, one line each before its result line:
/// "removed <what> <where>", <what> one of the words below.
std::string removed(std::string_view what, std::string_view where);
inline constexpr std::string_view kRemovedJob = "job";
inline constexpr std::string_view kRemovedDisabledOverride = "disabled_override";
inline constexpr std::string_view kRemovedSocket = "socket";
inline constexpr std::string_view kRemovedPlist = "plist";
inline constexpr std::string_view kRemovedHelper = "helper";
/// With --purge: each file of the saved profiles, then their folder.
inline constexpr std::string_view kRemovedProfiles = "profiles";
inline constexpr std::string_view kRemovedProfilesFolder = "profiles_folder";

/// "ERROR daemon_uninstall_incomplete left=<what>,<what>": something could
/// not be removed (the words above).
std::string uninstallIncomplete(std::string_view leftWords);

/// No launchd here (no runnable /bin/launchctl): install and uninstall refuse
/// before they touch anything.
inline constexpr std::string_view kLaunchdUnavailable = "ERROR launchd_unavailable";

/// "OK daemon_installed label=<label> socket=<socketPath> allowed_uid=<uid>"
std::string installed(uint32_t allowedUID);

/// "ERROR daemon_install_failed <description>"
std::string installFailed(std::string_view description);

/// "ERROR daemon_start_failed bootstrap=<status> <output> kickstart=<status> <output>",
/// each output trimmed at both ends, then kLoginItemsHint.
std::string startFailed(const LaunchctlResult& bootstrap, const LaunchctlResult& kickstart);

/// The end of that line. launchd loads a job switched off in Login Items but
/// never starts it, and launchctl's statuses need not tell.
inline constexpr std::string_view kLoginItemsHint =
    " hint=check System Settings > General > Login Items (a switched-off item never runs)";

/// The description of a launchctl that could not be started, when the
/// platform gave none.
inline constexpr std::string_view kLaunchctlNotStarted = "cannot start /bin/launchctl";

}  // namespace fanhelper::install_messages
