#include "install/launchd_job.h"

#include "install/installed_daemon.h"
#include "platform/clock.h"
#include "protocol/fan_daemon.h"

namespace fanhelper {

namespace {

// launchctl's statuses for a bootstrap that meets a job still being torn down:
// EIO ("Input/output error") and EALREADY ("Operation already in progress").
// Darwin numbers, which differ from Linux's, so spelt out.
constexpr int32_t kBootstrapIoError = 5;
constexpr int32_t kBootstrapAlreadyInProgress = 37;

LaunchctlResult bootstrap(const LaunchctlRunner& run) {
    LaunchctlResult result;
    for (int attempt = 1; attempt <= kBootstrapAttempts; ++attempt) {
        result = run({"bootstrap", "system", std::string(InstalledDaemon::plistPath)});
        if (result.status != kBootstrapIoError && result.status != kBootstrapAlreadyInProgress) {
            break;
        }
        if (attempt < kBootstrapAttempts) {
            sleepFor(kBootstrapRetryPauseSeconds);
        }
    }
    return result;
}

}  // namespace

bool waitUntilJobIsGone(const LaunchctlRunner& run, const std::string& service) {
    // bootout returns once the job is told to stop, not once launchd has
    // removed it; `print` fails as soon as launchd no longer knows the label.
    const double deadline = now() + kBootoutWaitLimitSeconds;
    while (run({"print", service}).status == 0) {
        if (now() >= deadline) {
            return false;
        }
        sleepFor(kBootoutPollSeconds);
    }
    return true;
}

JobReplacement replaceLaunchdJob(const LaunchctlRunner& run) {
    const std::string service = "system/" + std::string(InstalledDaemon::label);
    // A job that is not loaded makes bootout fail; that is the normal first
    // install, so its result is not looked at.
    (void)run({"bootout", service});
    (void)waitUntilJobIsGone(run, service);
    // launchd refuses to bootstrap a disabled job, and `enable` works on a
    // label that is not loaded, so it comes first.
    (void)run({"enable", service});
    JobReplacement replacement;
    replacement.bootstrap = bootstrap(run);
    // RunAtLoad has started the job by now; the kickstart only starts one
    // that is not running. With -k it would kill that fresh daemon at once,
    // perhaps while it binds its socket or hands back fans it adopted.
    replacement.kickstart = run({"kickstart", service});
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
