#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/installed_daemon.h"
#include "install/launchctl.h"
#include "protocol/daemon_client.h"

namespace fanhelper {

/// Runs launchctl with an argument list (runLaunchctl outside tests).
using LaunchctlRunner = std::function<LaunchctlResult(const std::vector<std::string>&)>;

/// One PING to the daemon (FanDaemonClient::send outside tests).
using DaemonProbe = std::function<FanDaemonClientResult()>;

/// What the failure line of an install reports about launchctl.
struct JobReplacement {
    LaunchctlResult bootstrap;
    LaunchctlResult kickstart;
};

inline constexpr int kDaemonProbeAttempts = 60;
inline constexpr int kDaemonProbeTimeoutSeconds = 2;
inline constexpr double kDaemonProbePauseSeconds = 0.15;
/// launchd gives a job its exit timeout to end after SIGTERM; the daemon
/// spends part of that handing the fans back. The margin covers launchd's own
/// clean-up after the process is gone.
inline constexpr double kBootoutWaitLimitSeconds = InstalledDaemon::exitTimeoutSeconds + 5;
inline constexpr double kBootoutPollSeconds = 0.1;
inline constexpr int kBootstrapAttempts = 5;
inline constexpr double kBootstrapRetryPauseSeconds = 0.5;

/// `print` every 0.1 seconds until launchd no longer knows `service` (a job
/// booted out lingers a moment), at most 95 seconds; whether it is gone.
bool waitUntilJobIsGone(const LaunchctlRunner& run, const std::string& service);

/// bootout; then `print` every 0.1 seconds until launchd no longer knows the
/// job (at most 95 seconds); enable, so a job disabled earlier can be loaded;
/// bootstrap, tried again after 0.5 seconds while it fails with 5 or 37 (up to
/// 5 attempts); kickstart without -k, which starts the job only when it is not
/// running already. No result stops the sequence; whether the daemon runs is
/// only known from probing it.
JobReplacement replaceLaunchdJob(const LaunchctlRunner& run);

/// True when `result` is the daemon's answer to PING (further text after the
/// expected reply is allowed).
bool isDaemonPingReply(const FanDaemonClientResult& result);

/// Probes up to 60 times, pausing 0.15 seconds after every failed attempt
/// (the last one included); true on the first answer.
bool waitForDaemon(const DaemonProbe& probe);

}  // namespace fanhelper
