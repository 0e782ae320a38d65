#include <unistd.h>

#include "install/install_messages.h"
#include "install/installed_daemon.h"
#include "install/installer.h"
#include "install/launchctl.h"
#include "install/log_rotation.h"
#include "platform/print_error.h"
#include "protocol/daemon_client.h"
#include "protocol/fan_daemon.h"

namespace fanhelper {
namespace {

// The daemon answers AUTO only once every fan is back, which takes as long
// as its hand-back after SIGTERM may.
constexpr int kAutoTimeoutSeconds = InstalledDaemon::exitTimeoutSeconds;
constexpr int kPerfOffTimeoutSeconds = 5;

}  // namespace

ExitStatus uninstallDaemon() {
    if (geteuid() != 0) {
        printError(install_messages::kRootRequired);
        return ExitStatus::rootRequired;
    }
    if (!launchdAvailable()) {
        printError(install_messages::kLaunchdUnavailable);
        return ExitStatus::failed;
    }
    // The daemon is asked to undo its effects while it still runs; once the job
    // is booted out nobody would hand the fans back or restore priorities.
    // It may well not be running, so the replies do not matter.
    (void)FanDaemonClient::send("AUTO", kAutoTimeoutSeconds);
    (void)FanDaemonClient::send("PERF OFF", kPerfOffTimeoutSeconds);
    (void)runLaunchctl({"bootout", "system/" + std::string(InstalledDaemon::label)});
    (void)unlink(std::string(FanDaemon::socketPath).c_str());
    (void)unlink(std::string(InstalledDaemon::plistPath).c_str());
    (void)unlink(std::string(InstalledDaemon::installedHelperPath).c_str());
    (void)unlink(std::string(LogRotation::configPath).c_str());
    printLine(install_messages::kUninstalled);
    return ExitStatus::success;
}

}  // namespace fanhelper
