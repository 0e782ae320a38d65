#include "daemon/daemon_service.h"

#include "daemon/server_messages.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/json_reports.h"
#include "fans/mode_access.h"
#include "platform/clock.h"
#include "platform/print_error.h"
#include "platform/shared_words.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "protocol/protocol_messages.h"
#include "sim/smc_provider.h"

namespace fanhelper {
namespace {

/// How many sessions may be open at once.
constexpr size_t kMostSessions = 8;
/// How often the fans the daemon holds are looked at.
constexpr double kLookInterval = 5;
/// How long after a wake the settings are applied again: the system brings
/// the fans up itself first.
constexpr double kWakeSettle = 5;

std::string joinIndices(const std::set<int>& fans) {
    std::string list;
    for (int fan : fans) {
        list += (list.empty() ? "" : ",") + std::to_string(fan);
    }
    return list;
}

std::string errorReply(const char* message) {
    return std::string(protocol_messages::kErrorPrefix) + message;
}

}  // namespace

DaemonService::DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc,
                             std::unique_ptr<PowerEvents> power)
    : openSmc_(openSmc),
      power_(std::move(power)),
      loop_(listener, allowedUid, *this, std::string(protocol_messages::kRequestTooLong)),
      // What the hand-back at start could not return is held as returning,
      // and tried again like any other (before the record moves on).
      controller_(held.notReturned()),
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

bool DaemonService::run() {
    // A stop that came before the loop first polled is carried out all the
    // same: its byte is waiting in the wake pipe.
    loop_.run();
    return handedBackAll_;
}

std::string DaemonService::heldReply() const {
    return fanhelper::heldReply(controller_.held());
}

EventLoop::Answer DaemonService::request(ConnectionId id, std::string_view bytes) {
    const std::string text = decodeUtf8Lossy(bytes);
    JudgedRequest judged = judgeRequest(text, openSmc_, sensorKeys_, this);
    if (auto* curve = std::get_if<CurveRequest>(&judged)) {
        return {startCurves(id, *curve), false};
    }
    if (auto* word = std::get_if<SessionWord>(&judged)) {
        return sessionWord(id, *word);
    }
    if (auto* command = std::get_if<FanCommand>(&judged)) {
        // A client's fan command ends the curves of its fans as it arrives;
        // their waiting steps are superseded with the rest.
        endCurves(coveredFans(*command));
        FanJob job;
        job.origin = JobOrigin::client;
        job.requester = id;
        // Fans set on a session are its lease.
        job.session = sessions_.count(id) > 0 ? id : 0;
        job.command = std::move(*command);
        for (const FanJob& dropped : controller_.submit(std::move(job))) {
            if (dropped.origin == JobOrigin::client) {
                loop_.reply(dropped.requester, protocol_messages::kSuperseded);
            }
        }
        startNextFanJob();
        return {};
    }
    if (auto* change = std::get_if<LowPowerSwitch>(&judged)) {
        lowPowerWaiting_.push_back(LowPowerJob{id, *change});
        startNextLowPower();
        return {};
    }
    return {std::get<std::string>(std::move(judged)), false};
}

EventLoop::Answer DaemonService::sessionWord(ConnectionId id, const SessionWord& word) {
    const bool inSession = sessions_.count(id) > 0;
    if (word.kind == SessionWord::Kind::open) {
        if (inSession) {
            return {std::string(protocol_messages::kSessionOpened), false};
        }
        if (sessions_.size() >= kMostSessions) {
            // Answered as a one-shot request: the connection then closes.
            return {std::string(protocol_messages::kBusy), false};
        }
        sessions_[id] = Session{};
        return {std::string(protocol_messages::kSessionOpened), true};
    }
    if (!inSession) {
        return {std::string(protocol_messages::kSessionRequired), false};
    }
    if (!word.seconds) {
        return {std::string(protocol_messages::kInvalidWatch), false};
    }
    watchEvery(id, *word.seconds);
    return {std::string(protocol_messages::kWatchPrefix) + std::to_string(*word.seconds), false};
}

void DaemonService::watchEvery(ConnectionId id, int seconds) {
    Session& session = sessions_.at(id);
    if (session.watchTimer) {
        loop_.cancel(*session.watchTimer);
        session.watchTimer.reset();
    }
    session.watchSeconds = seconds;
    if (seconds > 0) {
        // The first event goes at once, right after the reply that asked for
        // it: the loop fires the timer in its next round.
        nextEvent(id, now());
    }
}

void DaemonService::nextEvent(ConnectionId id, double when) {
    sessions_.at(id).watchTimer = loop_.at(when, [this, id] {
        auto it = sessions_.find(id);
        if (it == sessions_.end() || it->second.watchSeconds == 0) {
            return;
        }
        it->second.watchTimer.reset();
        sendEvents({id});
        if (auto still = sessions_.find(id); still != sessions_.end()) {
            nextEvent(id, now() + still->second.watchSeconds);
        }
    });
}

bool DaemonService::prepareSessionHandBack(FanJob& job) {
    const std::set<int> owned = controller_.ownedBy(job.session);
    if (owned.empty()) {
        return false;
    }
    job.command.released = owned;
    // Ftst may go only once no fan of the machine reads manual.
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (smc) {
        job.command.fans = discoverFans(*smc);
    }
    for (int fan : owned) {
        if (!findFan(job.command.fans, fan)) {
            job.command.fans.push_back(controller_.held().at(fan).fan);
        }
    }
    return true;
}

// One reading of the status serves every session it goes to.
void DaemonService::sendEvents(const std::vector<ConnectionId>& sessions) {
    if (sessions.empty()) {
        return;
    }
    std::string line;
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (!smc) {
        line = std::string(protocol_messages::kEventErrorStart) +
               shared_words::kSmcUnavailable.data() +
               std::string(protocol_messages::kEventErrorEnd);
    } else {
        line = std::string(protocol_messages::kEventPrefix) +
               statusJson(*smc, discoverFans(*smc), simulatorMachineFile());
    }
    for (ConnectionId id : sessions) {
        loop_.event(id, line);
    }
}

// Watching sessions hear at once when a fan command, a re-assert or a
// hand-back has changed a fan.
void DaemonService::fansChanged() {
    std::vector<ConnectionId> watching;
    for (const auto& [id, session] : sessions_) {
        if (session.watchSeconds > 0) {
            watching.push_back(id);
        }
    }
    sendEvents(watching);
}

// The app's open connection is its lease: when it ends, the fans it still
// owns go back (within a second of the worker being free), its waiting
// commands are dropped, and one of its own under way stops first.
void DaemonService::sessionEnded(ConnectionId id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) {
        return;
    }
    if (it->second.watchTimer) {
        loop_.cancel(*it->second.watchTimer);
    }
    sessions_.erase(it);
    (void)controller_.takeRequestedBy(id);
    // Its curves end, and their fans go back with the rest it owns.
    std::set<int> curvesOfSession;
    for (const auto& [fan, following] : curves_) {
        if (following.owner == id) {
            curvesOfSession.insert(fan);
        }
    }
    endCurves(curvesOfSession);
    // A step of theirs still waiting would engage a fan nobody owns any more.
    (void)controller_.takeCurveSteps(curvesOfSession);
    if (running_ && running_->requester == id) {
        fanWorker_.interrupt(fan_messages::kInterrupted);
    }
    FanJob handBack;
    handBack.origin = JobOrigin::sessionEnded;
    handBack.session = id;
    handBack.command.kind = FanCommand::Kind::returnFans;
    controller_.enqueue(std::move(handBack), /*first=*/true);
    startNextFanJob();
}

void DaemonService::startNextFanJob() {
    if (fanWorker_.busy() || (stopping_ && !handingBack_)) {
        return;
    }
    std::optional<FanJob> next = controller_.takeNext();
    // A session's hand-back returns what it owns when the worker takes it up:
    // a set of its that ended meanwhile may have added a fan.
    while (next && next->origin == JobOrigin::sessionEnded && !prepareSessionHandBack(*next)) {
        next = controller_.takeNext();
    }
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
    if (job.origin == JobOrigin::curve) {
        curveJobEnded(job, *outcome);
    } else {
        controller_.jobEnded(job, *outcome);
    }
    const bool changed =
        !outcome->engaged.empty() || !outcome->released.empty() || job.origin == JobOrigin::sleep;
    if (job.origin == JobOrigin::client) {
        // A job that threw has no reply: its client sees the connection
        // close, as a daemon that failed would leave it.
        if (outcome->reply.empty()) {
            loop_.close(job.requester);
        } else {
            loop_.reply(job.requester, outcome->reply);
        }
    } else if (job.origin == JobOrigin::sleep && !stopping_) {
        // What did not come back is tried again at the wake.
        printDiagnostic(outcome->notReturned.empty()
                            ? std::string(server_messages::kSleepAcknowledged)
                            : server_messages::sleepAcknowledgedWithFansManual(
                                  outcome->released.size(), joinIndices(outcome->notReturned)));
        if (power_) {
            power_->allowSleep();
        }
    } else if (job.origin == JobOrigin::wake) {
        printDiagnostic(server_messages::wakeReapplied(outcome->engaged.size()));
        asleep_ = false;
    }
    if (changed) {
        fansChanged();
    }
    if (stopping_) {
        if (job.origin == JobOrigin::stop) {
            handingBack_ = false;
            handedBack_ = true;
            handedBackAll_ = outcome->notReturned.empty();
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
    if (stopping_ || asleep_ || fanWorker_.busy() || controller_.waiting() > 0) {
        return;
    }
    retryReturning();
    if (!controller_.holdsSettings()) {
        startNextFanJob();
        return;
    }
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (!smc) {
        return;
    }
    std::vector<FanLook> looks;
    for (const auto& [index, setting] : controller_.held()) {
        if (setting.curve) {
            continue;  // its curve reads it every second
        }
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
    if (!findings.givenUp.empty()) {
        // Given up, the fan is the system's: the hand-back makes sure it
        // reads so (one it holds in mode 3 is not written) and lets Ftst go
        // when nothing needs it.
        FanJob giveUp;
        giveUp.origin = JobOrigin::letGo;
        giveUp.command.kind = FanCommand::Kind::returnFans;
        giveUp.command.released.insert(findings.givenUp.begin(), findings.givenUp.end());
        giveUp.command.fans = discoverFans(*smc);
        controller_.enqueue(std::move(giveUp));
    }
    if (!findings.setElsewhere.empty()) {
        FanJob letGo;
        letGo.origin = JobOrigin::letGo;
        letGo.command.kind = FanCommand::Kind::letGo;
        letGo.command.released.insert(findings.setElsewhere.begin(), findings.setElsewhere.end());
        // Ftst may go only when no fan of the machine reads manual.
        letGo.command.fans = discoverFans(*smc);
        controller_.enqueue(std::move(letGo));
    }
    startNextFanJob();
}

// A fan a hand-back could not return is tried again at each look, until it
// comes back or a command sets it.
void DaemonService::retryReturning() {
    const std::set<int> fans = controller_.returning();
    if (fans.empty()) {
        return;
    }
    FanJob retry;
    retry.origin = JobOrigin::returning;
    retry.command.kind = FanCommand::Kind::returnFans;
    retry.command.released = fans;
    retry.command.handBackPlan = retryHandBack(now());
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (smc) {
        retry.command.fans = discoverFans(*smc);
    }
    for (int fan : fans) {
        if (!findFan(retry.command.fans, fan)) {
            retry.command.fans.push_back(controller_.held().at(fan).fan);
        }
    }
    controller_.enqueue(std::move(retry));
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
    curvesLeftToSystem();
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
    handBack.command.handBackPlan = sleepHandBack(now());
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
        if (!setting.curve) {  // a curve engages its fan at its next tick
            fans.push_back(index);
        }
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
    stopRequestedAt_ = now();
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
        handBack.origin = JobOrigin::stop;
        handBack.command.kind = FanCommand::Kind::handBack;
        handBack.command.handBackPlan = stopHandBack(stopRequestedAt_);
        controller_.enqueue(std::move(handBack), /*first=*/true);
        startNextFanJob();
        return;
    }
    loop_.quit();
}

}  // namespace fanhelper
