#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "install/install_messages.h"
#include "install/installed_daemon.h"
#include "install/installer.h"
#include "install/launchctl.h"
#include "install/launchd_job.h"
#include "install/launchd_state.h"
#include "install/log_rotation.h"
#include "platform/print_error.h"
#include "protocol/daemon_client.h"
#include "protocol/fan_daemon.h"

namespace fanhelper {
namespace {

namespace msg = install_messages;

// The daemon answers AUTO only once every fan is back, which takes as long
// as its hand-back after SIGTERM may.
constexpr int kAutoTimeoutSeconds = InstalledDaemon::exitTimeoutSeconds;
constexpr int kPerfOffTimeoutSeconds = 5;

/// What the uninstall removed and what it could not.
struct Removal {
    std::vector<std::string> removedLines;
    std::string left;

    void removed(std::string_view what, std::string_view where) {
        removedLines.push_back(msg::removed(what, where));
    }
    void couldNotRemove(std::string_view what) {
        left += (left.empty() ? "" : ",") + std::string(what);
    }
};

void removeJob(Removal& removal, const std::string& service) {
    // A job booted out lingers a moment; one launchd still knows after that
    // is left. A bootout fails when nothing was loaded, the normal
    // half-installed case, or when launchd keeps the job.
    if (runLaunchctl({"bootout", service}).status == 0) {
        if (waitUntilJobIsGone(runLaunchctl, service)) {
            removal.removed(msg::kRemovedJob, service);
        } else {
            removal.couldNotRemove(msg::kRemovedJob);
        }
    } else if (jobStateFrom(runLaunchctl({"print", service})).loaded) {
        removal.couldNotRemove(msg::kRemovedJob);
    }
}

// A job disabled in launchd's overrides (a `launchctl disable`, or the switch
// in Login Items) stays disabled after its plist is gone, and refuses the
// next install's bootstrap until enabled.
void clearDisabledOverride(Removal& removal, const std::string& service) {
    const std::optional<LaunchdOverride> before =
        overrideFrom(runLaunchctl({"print-disabled", "system"}), InstalledDaemon::label);
    if (before == LaunchdOverride::none || before == LaunchdOverride::enabled) {
        return;
    }
    (void)runLaunchctl({"enable", service});
    if (!before) {
        return;  // the overrides could not be read: enabled on the chance
    }
    if (overrideFrom(runLaunchctl({"print-disabled", "system"}), InstalledDaemon::label) ==
        LaunchdOverride::disabled) {
        removal.couldNotRemove(msg::kRemovedDisabledOverride);
    } else {
        removal.removed(msg::kRemovedDisabledOverride, service);
    }
}

void removeFile(Removal& removal, std::string_view what, std::string_view path) {
    const std::string name(path);
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0) {
        return;  // not there: nothing to do
    }
    if (unlink(name.c_str()) == 0 || errno == ENOENT) {
        removal.removed(what, path);
    } else {
        removal.couldNotRemove(what);
    }
}

/// What the daemon keeps beside its profiles file in `folder`: the file, the
/// copies it kept of one it could not read ("<name>.bad-<time>") and a
/// leftover of an interrupted write ("<name>.tmp.<pid>"), the file first.
std::vector<std::string> profilesFilesIn(const std::string& folder, const std::string& name) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return names;
    }
    const std::string kept = name + ".";
    while (const dirent* entry = readdir(listing)) {
        const std::string entryName = entry->d_name;
        if (entryName == name || entryName.compare(0, kept.size(), kept) == 0) {
            names.push_back(entryName);
        }
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// With --purge the user's saved profiles go too, once the daemon that writes
// them has gone. The folder is the installer's: it goes when nothing else is
// in it, and anything else there is left as it is, with the folder.
void purgeProfiles(Removal& removal) {
    const std::string file(FanDaemon::profilesPath);
    const size_t slash = file.rfind('/');
    const std::string folder = file.substr(0, slash);
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return;  // no folder (never used, or purged before): nothing to do
    }
    for (const std::string& name : profilesFilesIn(folder, file.substr(slash + 1))) {
        removeFile(removal, msg::kRemovedProfiles, folder + "/" + name);
    }
    if (rmdir(folder.c_str()) == 0) {
        removal.removed(msg::kRemovedProfilesFolder, folder);
    } else if (errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT) {
        removal.couldNotRemove(msg::kRemovedProfilesFolder);
    }
}

}  // namespace

ExitStatus uninstallDaemon(const UninstallOptions& options) {
    if (geteuid() != 0) {
        printError(msg::kRootRequired);
        return ExitStatus::rootRequired;
    }
    if (!launchdAvailable()) {
        printError(msg::kLaunchdUnavailable);
        return ExitStatus::failed;
    }
    // The daemon is asked to undo its effects while it still runs; once the job
    // is booted out nobody would hand the fans back or restore priorities.
    // It may well not be running, so the replies do not matter.
    (void)FanDaemonClient::send("AUTO", kAutoTimeoutSeconds);
    (void)FanDaemonClient::send("PERF OFF", kPerfOffTimeoutSeconds);
    // Each step runs whatever the ones before found, so that an uninstall
    // finishes on any half-installed system.
    const std::string service = "system/" + std::string(InstalledDaemon::label);
    Removal removal;
    removeJob(removal, service);
    clearDisabledOverride(removal, service);
    removeFile(removal, msg::kRemovedSocket, FanDaemon::socketPath);
    removeFile(removal, msg::kRemovedPlist, InstalledDaemon::plistPath);
    removeFile(removal, msg::kRemovedHelper, InstalledDaemon::installedHelperPath);
    if (options.purge) {
        purgeProfiles(removal);
    }
    // The log's rotation entry goes with the rest, without a line of its own:
    // it is part of the installed job, not something a user put there.
    (void)unlink(std::string(LogRotation::configPath).c_str());
    for (const std::string& line : removal.removedLines) {
        printLine(line);
    }
    if (!removal.left.empty()) {
        printError(msg::uninstallIncomplete(removal.left));
        return ExitStatus::failed;
    }
    printLine(msg::kUninstalled);
    return ExitStatus::success;
}

}  // namespace fanhelper
