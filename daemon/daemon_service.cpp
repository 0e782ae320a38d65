#include "daemon/daemon_service.h"

#include "platform/stop_signals.h"
#include "platform/text.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {

DaemonService::DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc)
    : openSmc_(openSmc),
      loop_(listener, allowedUid, *this),
      fanWorker_(std::move(held), std::move(openSmc)),
      lowPower_("lowpower") {
    loop_.watch(fanWorker_.doneDescriptor(), [this] { fanJobEnded(); });
    loop_.watch(lowPower_.doneDescriptor(), [this] { lowPowerEnded(); });
    if (stopWakeDescriptor() >= 0) {
        loop_.watch(stopWakeDescriptor(), [this] { stopRequested(); });
    }
}

void DaemonService::run() {
    // A stop that came before the loop first polled is carried out all the
    // same: its byte is waiting in the wake pipe.
    loop_.run();
}

std::optional<std::string> DaemonService::request(ConnectionId id, std::string_view bytes) {
    const std::string text = decodeUtf8Lossy(bytes);
    JudgedRequest judged = judgeRequest(text, openSmc_, sensorKeys_);
    if (auto* command = std::get_if<FanCommand>(&judged)) {
        for (const FanJob& dropped : controller_.submit(id, std::move(*command))) {
            loop_.reply(dropped.requester, protocol_messages::kSuperseded);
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
    if (fanWorker_.busy() || stopping_) {
        return;
    }
    std::optional<FanJob> next = controller_.takeNext();
    if (!next) {
        return;
    }
    fanRequester_ = next->requester;
    fanWorker_.start(std::move(next->command));
}

void DaemonService::fanJobEnded() {
    std::optional<std::string> reply = fanWorker_.collect();
    if (!reply) {
        return;
    }
    if (handingBack_) {
        handingBack_ = false;
        handedBack_ = true;
    } else if (fanRequester_) {
        // A job that threw has no reply: its client sees the connection
        // close, as a daemon that failed would leave it.
        if (reply->empty()) {
            loop_.close(*fanRequester_);
        } else {
            loop_.reply(*fanRequester_, *reply);
        }
    }
    fanRequester_.reset();
    if (stopping_) {
        continueStop();
    } else {
        startNextFanJob();
    }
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

// launchd sends SIGTERM on bootout and before a restart, and SIGKILL once
// the job's exit timeout (90 s) has passed: hand back what this daemon
// changed and leave in time.
void DaemonService::stopRequested() {
    // The stop's byte stays in the pipe: heard once is enough.
    loop_.unwatch(stopWakeDescriptor());
    stopping_ = true;
    loop_.stopAccepting();
    for (const FanJob& waiting : controller_.takeAll()) {
        loop_.reply(waiting.requester, protocol_messages::kShuttingDown);
    }
    for (const LowPowerJob& waiting : lowPowerWaiting_) {
        loop_.reply(waiting.requester, protocol_messages::kShuttingDown);
    }
    lowPowerWaiting_.clear();
    // A set under way hears the stop itself, at its next step.
    continueStop();
}

void DaemonService::continueStop() {
    if (fanWorker_.busy() || lowPower_.busy()) {
        return;  // each tells when it has ended
    }
    if (!handedBack_) {
        handingBack_ = true;
        fanWorker_.startHandBack();
        return;
    }
    loop_.quit();
}

}  // namespace fanhelper
