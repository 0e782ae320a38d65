#include "daemon/daemon_service.h"

#include "daemon/server_messages.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/mode_access.h"
#include "platform/clock.h"
#include "platform/print_error.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

/// How often the fans the daemon holds are looked at.
constexpr double kLookInterval = 5;
/// How long after a wake the settings are applied again: the system brings
/// the fans up itself first.
constexpr double kWakeSettle = 5;

std::string errorReply(const char* message) {
    return std::string(protocol_messages::kErrorPrefix) + message;
}

}  // namespace

DaemonService::DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc,
                             std::unique_ptr<PowerEvents> power)
    : openSmc_(openSmc),
      power_(std::move(power)),
      loop_(listener, allowedUid, *this),
      fanWorker_(std::move(held), std::move(openSmc)),
      lowPower_("lowpower") {
    loop_.watch(fanWorker_.doneDescriptor(), [this] { fanJobEnded(); });
    loop_.watch(lowPower_.doneDescriptor(), [this] { lowPowerEnded(); });
    if (stopWakeDescriptor() >= 0) {
        loop_.watch(stopWakeDescriptor(), [this] { stopRequested(); });
    }
    if (power_) {
        loop_.watch(power_->descriptor(), [this] { powerNotices(); });
    }
    scheduleLook();
}

void DaemonService::run() {
    // A stop that came before the loop first polled is carried out all the
    // same: its byte is waiting in the wake pipe.
    loop_.run();
}

std::string DaemonService::heldReply() const {
    return fanhelper::heldReply(controller_.held());
}

std::optional<std::string> DaemonService::request(ConnectionId id, std::string_view bytes) {
    const std::string text = decodeUtf8Lossy(bytes);
    JudgedRequest judged = judgeRequest(text, openSmc_, sensorKeys_, this);
    if (auto* command = std::get_if<FanCommand>(&judged)) {
        FanJob job;
        job.origin = JobOrigin::client;
        job.requester = id;
        job.command = std::move(*command);
        for (const FanJob& dropped : controller_.submit(std::move(job))) {
            if (dropped.origin == JobOrigin::client) {
                loop_.reply(dropped.requester, protocol_messages::kSuperseded);
            }
        }
        startNextFanJob();
        return std::nullopt;
    }
    if (auto* change = std::get_if<LowPowerSwitch>(&judged)) {
        lowPowerWaiting_.push_back(LowPowerJob{id, *change});
        startNextLowPower();
        return std::nullopt;
    }
    return std::get<std::string>(std::move(judged));
}

void DaemonService::startNextFanJob() {
    if (fanWorker_.busy() || (stopping_ && !handingBack_)) {
        return;
    }
    std::optional<FanJob> next = controller_.takeNext();
    if (!next) {
        return;
    }
    running_ = std::move(next);
    fanWorker_.start(running_->command);
}

void DaemonService::fanJobEnded() {
    std::optional<FanJobOutcome> outcome = fanWorker_.collect();
    if (!outcome || !running_) {
        return;
    }
    const FanJob job = std::move(*running_);
    running_.reset();
    controller_.jobEnded(job, *outcome);
    if (job.origin == JobOrigin::client) {
        // A job that threw has no reply: its client sees the connection
        // close, as a daemon that failed would leave it.
        if (outcome->reply.empty()) {
            loop_.close(job.requester);
        } else {
            loop_.reply(job.requester, outcome->reply);
        }
    } else if (job.origin == JobOrigin::sleep && !stopping_) {
        printDiagnostic(server_messages::kSleepAcknowledged);
        if (power_) {
            power_->allowSleep();
        }
    } else if (job.origin == JobOrigin::wake) {
        printDiagnostic(server_messages::wakeReapplied(outcome->engaged.size()));
        asleep_ = false;
    }
    if (stopping_) {
        if (handingBack_ && job.command.kind == FanCommand::Kind::handBack) {
            handingBack_ = false;
            handedBack_ = true;
        }
        continueStop();
        return;
    }
    startNextFanJob();
}

void DaemonService::startNextLowPower() {
    if (lowPower_.busy() || lowPowerWaiting_.empty()) {
        return;
    }
    LowPowerJob next = lowPowerWaiting_.front();
    lowPowerWaiting_.pop_front();
    lowPowerRequester_ = next.requester;
    lowPower_.start([change = next.change] { return runLowPowerSwitch(change); });
}

void DaemonService::lowPowerEnded() {
    std::optional<std::string> reply = lowPower_.collect();
    if (!reply) {
        return;
    }
    loop_.reply(lowPowerRequester_, *reply);
    if (stopping_) {
        continueStop();
    } else {
        startNextLowPower();
    }
}

void DaemonService::scheduleLook() {
    loop_.at(now() + kLookInterval, [this] {
        lookAtHeldFans();
        scheduleLook();
    });
}

// The system may take a fan back (a reset after a wake, or a thermal manager
// that holds it itself): the fans the daemon holds are read while no fan
// command runs or waits, so that nothing of the daemon's own is mistaken for
// it.
void DaemonService::lookAtHeldFans() {
    if (stopping_ || asleep_ || fanWorker_.busy() || controller_.waiting() > 0 ||
        controller_.held().empty()) {
        return;
    }
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (!smc) {
        return;
    }
    std::vector<FanLook> looks;
    for (const auto& [index, setting] : controller_.held()) {
        looks.push_back(
            FanLook{index, readMode(*smc, setting.fan), smc->readNumber(setting.fan.targetKey)});
    }
    const TakeBackFindings findings = controller_.lookedAt(looks, now());
    for (int fan : findings.givenUp) {
        printDiagnostic(server_messages::leftToSystem(fan));
    }
    if (!findings.reassert.empty()) {
        controller_.enqueue(controller_.reapply(findings.reassert, JobOrigin::reassert));
    }
    if (!findings.givenUp.empty() || !findings.setElsewhere.empty()) {
        FanJob letGo;
        letGo.origin = JobOrigin::letGo;
        letGo.command.kind = FanCommand::Kind::letGo;
        letGo.command.released.insert(findings.givenUp.begin(), findings.givenUp.end());
        letGo.command.released.insert(findings.setElsewhere.begin(), findings.setElsewhere.end());
        // Ftst may go only when no fan of the machine reads manual.
        letGo.command.fans = discoverFans(*smc);
        controller_.enqueue(std::move(letGo));
    }
    startNextFanJob();
}

void DaemonService::powerNotices() {
    for (PowerEvent event : power_->take()) {
        if (event == PowerEvent::willSleep) {
            machineWillSleep();
        } else {
            machineHasWoken();
        }
    }
}

// A fan left in manual mode keeps spinning through sleep: every held fan
// goes back, then the sleep may go on. The settings stay for the wake.
void DaemonService::machineWillSleep() {
    if (stopping_) {
        power_->allowSleep();
        return;
    }
    asleep_ = true;
    if (wakeTimer_) {
        loop_.cancel(*wakeTimer_);
        wakeTimer_.reset();
    }
    for (const FanJob& waiting : controller_.takeAll()) {
        if (waiting.origin == JobOrigin::client) {
            loop_.reply(waiting.requester, errorReply(fan_messages::kInterruptedBySleep));
        } else if (waiting.origin == JobOrigin::letGo) {
            controller_.enqueue(waiting);
        }
    }
    if (fanWorker_.busy()) {
        fanWorker_.interrupt(fan_messages::kInterruptedBySleep);
    }
    FanJob handBack;
    handBack.origin = JobOrigin::sleep;
    handBack.command.kind = FanCommand::Kind::handBack;
    controller_.enqueue(std::move(handBack), /*first=*/true);
    startNextFanJob();
}

void DaemonService::machineHasWoken() {
    if (stopping_ || !asleep_) {
        return;
    }
    if (wakeTimer_) {
        loop_.cancel(*wakeTimer_);
    }
    wakeTimer_ = loop_.at(now() + kWakeSettle, [this] {
        wakeTimer_.reset();
        reapplyAfterWake();
    });
}

void DaemonService::reapplyAfterWake() {
    std::vector<int> fans;
    for (const auto& [index, setting] : controller_.held()) {
        fans.push_back(index);
    }
    if (fans.empty()) {
        printDiagnostic(server_messages::wakeReapplied(0));
        asleep_ = false;
        return;
    }
    controller_.enqueue(controller_.reapply(fans, JobOrigin::wake));
    startNextFanJob();
}

// launchd sends SIGTERM on bootout and before a restart, and SIGKILL once
// the job's exit timeout (90 s) has passed: hand back what this daemon
// changed and leave in time.
void DaemonService::stopRequested() {
    // The stop's byte stays in the pipe: heard once is enough.
    loop_.unwatch(stopWakeDescriptor());
    stopping_ = true;
    loop_.stopAccepting();
    for (const FanJob& waiting : controller_.takeAll()) {
        if (waiting.origin == JobOrigin::client) {
            loop_.reply(waiting.requester, protocol_messages::kShuttingDown);
        }
    }
    for (const LowPowerJob& waiting : lowPowerWaiting_) {
        loop_.reply(waiting.requester, protocol_messages::kShuttingDown);
    }
    lowPowerWaiting_.clear();
    if (power_) {
        // A sleep waiting for its hand-back goes on: the stop hands back all.
        power_->allowSleep();
    }
    // A set under way hears the stop itself, at its next step.
    continueStop();
}

void DaemonService::continueStop() {
    if (fanWorker_.busy() || lowPower_.busy() || handingBack_) {
        return;  // each tells when it has ended
    }
    if (!handedBack_) {
        handingBack_ = true;
        FanJob handBack;
        handBack.origin = JobOrigin::letGo;
        handBack.command.kind = FanCommand::Kind::handBack;
        controller_.enqueue(std::move(handBack), /*first=*/true);
        startNextFanJob();
        return;
    }
    loop_.quit();
}

}  // namespace fanhelper
