#include "install/launchd_job.h"

#include "install/installed_daemon.h"
#include "platform/clock.h"
#include "protocol/fan_daemon.h"

namespace fanhelper {

JobReplacement replaceLaunchdJob(const LaunchctlRunner& run) {
    const std::string service = "system/" + std::string(InstalledDaemon::label);
    // A job that is not loaded makes bootout fail; that is the normal first
    // install, so its result is not looked at.
    (void)run({"bootout", service});
    // launchd tears the old job down asynchronously; bootstrapping the same
    // label too soon is refused as "already loaded".
    sleepFor(kBootoutSettleSeconds);
    JobReplacement replacement;
    replacement.bootstrap = run({"bootstrap", "system", std::string(InstalledDaemon::plistPath)});
    (void)run({"enable", service});
    replacement.kickstart = run({"kickstart", "-k", service});
    return replacement;
}

bool isDaemonPingReply(const FanDaemonClientResult& result) {
    return result.kind == FanDaemonClientResult::Kind::success &&
           result.reply.starts_with(FanDaemon::expectedPing);
}

bool waitForDaemon(const DaemonProbe& probe) {
    for (int attempt = 0; attempt < kDaemonProbeAttempts; ++attempt) {
        if (isDaemonPingReply(probe())) {
            return true;
        }
        sleepFor(kDaemonProbePauseSeconds);
    }
    return false;
}

}  // namespace fanhelper
