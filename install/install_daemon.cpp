#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "install/app_bundle_ids.h"
#include "install/daemon_plist.h"
#include "install/helper_files.h"
#include "install/install_messages.h"
#include "install/install_undo.h"
#include "install/installed_daemon.h"
#include "install/installer.h"
#include "install/launchctl.h"
#include "install/launchd_job.h"
#include "install/log_rotation.h"
#include "platform/atomic_file.h"
#include "platform/executable_path.h"
#include "platform/option_value.h"
#include "platform/print_error.h"
#include "platform/text.h"
#include "protocol/daemon_client.h"
#include "protocol/history_file_option.h"
#include "protocol/team_ids.h"
#include "protocol/thermal_ceiling.h"

namespace fanhelper {
namespace {

constexpr std::string_view kHelperDirectory = "/Library/PrivilegedHelperTools";

std::optional<uint32_t> allowedUidArgument(const std::vector<std::string>& arguments) {
    if (auto value = optionValue(arguments, "--allowed-uid")) {
        return parseUInt32(*value);
    }
    return std::nullopt;
}

ExitStatus installFailed(const std::string& description) {
    printError(install_messages::installFailed(description));
    return ExitStatus::failed;
}

// Puts the executable copy and the property list in place. A failure takes
// back what was written before it (the property list, written last and
// atomically, is either the new one or untouched) and describes itself.
Result<void, std::string> writeInstalledFiles(const std::string& source, uint32_t allowedUID,
                                              const std::vector<std::string>& appBundleIds,
                                              const std::vector<std::string>& teamIds,
                                              std::optional<int> thermalCeiling,
                                              const std::optional<std::string>& historyFile) {
    const std::string installed(InstalledDaemon::installedHelperPath);
    const std::string plist(InstalledDaemon::plistPath);
    const std::string rotation(LogRotation::configPath);
    InstallWrites writes;
    writes.executable = installed;
    auto fail = [&writes](const SystemError& error) -> Result<void, std::string> {
        undoInstallWrites(writes);
        return error.text();
    };

    auto made = ensureDirectory(std::string(kHelperDirectory));
    if (!made) {
        return made.error().text();
    }
    writes.createdDirectories = made.value();
    // An install killed before its renames left its temporaries beside the
    // executable and the property list; another install still running keeps
    // its own.
    for (const std::string& file : {installed, plist, rotation}) {
        (void)removeLeftoverTemporaries(file, LeftoverTemporaries{/*ofLiveWriters=*/false,
                                                                  /*earlierNames=*/true});
    }
    (void)removeLeftoverTemporaries(installed + ".previous", LeftoverTemporaries{});
    // The installed copy may reinstall itself (for another uid); copying a
    // file onto itself is pointless and would race with launchd.
    if (source != installed) {
        struct stat existing {};
        writes.executableExisted = lstat(installed.c_str(), &existing) == 0;
        writes.previousExecutable = keepPreviousCopy(installed);
        if (auto copied = installExecutableCopy(source, installed); !copied) {
            return fail(copied.error());
        }
        writes.executableWritten = true;
    }
    (void)chmod(installed.c_str(), 0755);
    (void)chown(installed.c_str(), 0, 0);
    removeQuarantine(installed);

    // newsyslog's entry for the log, before the property list so that its
    // failure takes it back too.
    auto rotationDirectory = ensureDirectory(rotation.substr(0, rotation.rfind('/')));
    if (!rotationDirectory) {
        return fail(rotationDirectory.error());
    }
    writes.createdDirectories.insert(writes.createdDirectories.end(),
                                     rotationDirectory.value().begin(),
                                     rotationDirectory.value().end());
    struct stat rotationBefore {};
    const bool rotationExisted = lstat(rotation.c_str(), &rotationBefore) == 0;
    if (auto written = writeFileAtomically(rotation, LogRotation::config(), 0644, 0, 0); !written) {
        return fail(written.error());
    }
    if (!rotationExisted) {
        writes.createdFiles.push_back(rotation);
    }

    if (auto written = writeFileAtomically(
            plist, daemonPlist(allowedUID, appBundleIds, teamIds, thermalCeiling, historyFile),
            0644, 0, 0);
        !written) {
        return fail(written.error());
    }
    (void)chmod(plist.c_str(), 0644);
    (void)chown(plist.c_str(), 0, 0);
    keepInstallWrites(writes);
    return Result<void, std::string>::success();
}

}  // namespace

ExitStatus installDaemon(const std::vector<std::string>& arguments,
                         const std::string& executablePath) {
    if (geteuid() != 0) {
        printError(install_messages::kRootRequired);
        return ExitStatus::rootRequired;
    }
    std::optional<uint32_t> allowedUID = allowedUidArgument(arguments);
    if (!allowedUID) {
        printError(install_messages::kInvalidAllowedUid);
        return ExitStatus::usage;
    }
    const std::optional<std::vector<std::string>> appBundleIds =
        appBundleIdsFromArguments(arguments);
    if (!appBundleIds) {
        printError(install_messages::kInvalidAppBundleId);
        return ExitStatus::usage;
    }
    const std::optional<std::vector<std::string>> teamIds = teamIdsFromArguments(arguments);
    if (!teamIds) {
        printError(install_messages::kInvalidAllowedTeamId);
        return ExitStatus::usage;
    }
    const ThermalCeilingArgument ceiling = thermalCeilingFromArguments(arguments);
    if (!ceiling.valid) {
        printError(install_messages::kInvalidThermalCeiling);
        return ExitStatus::usage;
    }
    const HistoryFileArgument history = historyFileFromArguments(arguments);
    if (!history.valid) {
        printError(install_messages::kInvalidHistoryFile);
        return ExitStatus::usage;
    }
    // Without launchd nothing would ever start what is written, so nothing is.
    if (!launchdAvailable()) {
        printError(install_messages::kLaunchdUnavailable);
        return ExitStatus::failed;
    }
    // argv[0] is whatever the caller chose (an alias, a name looked up in a
    // PATH that has changed since); only the kernel knows the running file.
    std::optional<std::string> running = runningExecutablePath();
    const std::string source = running ? *running : sourceExecutablePath(executablePath);
    if (auto written = writeInstalledFiles(source, *allowedUID, *appBundleIds, *teamIds,
                                           ceiling.ceiling, history.path);
        !written) {
        return installFailed(written.error());
    }

    JobReplacement replacement = replaceLaunchdJob(runLaunchctl);
    bool answered =
        waitForDaemon([] { return FanDaemonClient::send("PING", kDaemonProbeTimeoutSeconds); });
    if (!answered) {
        printError(install_messages::startFailed(replacement.bootstrap, replacement.kickstart));
        return ExitStatus::failed;
    }
    printLine(install_messages::installed(*allowedUID));
    return ExitStatus::success;
}

}  // namespace fanhelper
