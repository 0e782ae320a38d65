#pragma once

#include <functional>
#include <string>
#include <vector>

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
inline constexpr double kBootoutSettleSeconds = 0.3;

/// bootout, a 0.3-second pause, bootstrap, enable, kickstart -k, for the
/// daemon's label and property list. No result stops the sequence; whether the
/// daemon runs is only known from probing it.
JobReplacement replaceLaunchdJob(const LaunchctlRunner& run);

/// True when `result` is the daemon's answer to PING (further text after the
/// expected reply is allowed).
bool isDaemonPingReply(const FanDaemonClientResult& result);

/// Probes up to 60 times, pausing 0.15 seconds after every failed attempt
/// (the last one included); true on the first answer.
bool waitForDaemon(const DaemonProbe& probe);

}  // namespace fanhelper
