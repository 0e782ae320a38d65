#include "daemon/service/daemon_service.h"

#include <algorithm>
#include <cmath>

#include "daemon/server/server_messages.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/json_reports.h"
#include "fans/manual_mode.h"
#include "fans/mode_access.h"
#include "fans/reports.h"
#include "platform/clock.h"
#include "platform/exit_status.h"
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
/// A setting a re-apply could not engage is tried again at the next look,
/// then after twice as long each time it fails, up to this: a fan the
/// system keeps refusing does not keep the fan worker from other commands.
constexpr double kLongestUnappliedPause = 300;

/// How long after a wake the settings are applied again: the system brings
/// the fans up itself first.
constexpr double kWakeSettle = 5;
/// How long a stop lets a running LOWPOWER finish before its pmset is killed.
constexpr double kLowPowerGrace = 5;
/// A sleep notice is answered within this long, whatever the fans are doing.
constexpr double kSleepAnswerLimit = 20;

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

std::set<int> heldFanIndices(const std::map<int, HeldSetting>& held) {
    std::set<int> fans;
    for (const auto& entry : held) {
        fans.insert(entry.first);
    }
    return fans;
}

bool contains(const std::vector<int>& fans, int fan) {
    return std::find(fans.begin(), fans.end(), fan) != fans.end();
}

// A held fan's measured speed, and its range when the watch asks for it.
SpeedLook speedLook(SMC& smc, const Fan& fan, bool withRange) {
    SpeedLook look{fan.index, smc.readNumber(fan.actualKey), std::nullopt};
    if (withRange) {
        auto lowest = readOptional(smc, fan.minKey);
        auto highest = readOptional(smc, fan.maxKey);
        if (lowest && highest) {
            look.range = *highest - *lowest;
        }
    }
    return look;
}

}  // namespace

DaemonService::FanJobs DaemonService::workerFor(HeldFans held, const SmcOpener& openSmc) {
    std::set<int> returning = held.notReturned();
    return {std::move(returning), std::make_unique<FanWorker>(std::move(held), openSmc)};
}

DaemonService::DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc,
                             std::unique_ptr<PowerEvents> power)
    : DaemonService(listener, allowedUid, workerFor(std::move(held), openSmc), openSmc,
                    std::move(power)) {}

DaemonService::DaemonService(int listener, uid_t allowedUid, std::unique_ptr<FanJobRunner> fanJobs,
                             SmcOpener openSmc, std::unique_ptr<PowerEvents> power)
    : DaemonService(listener, allowedUid, FanJobs{{}, std::move(fanJobs)}, std::move(openSmc),
                    std::move(power)) {}

DaemonService::DaemonService(int listener, uid_t allowedUid, FanJobs jobs, SmcOpener openSmc,
                             std::unique_ptr<PowerEvents> power)
    : openSmc_(std::move(openSmc)),
      power_(std::move(power)),
      loop_(listener, allowedUid, *this, std::string(protocol_messages::kRequestTooLong)),
      // What the hand-back at start could not return is held as returning,
      // and tried again like any other (before the record moves on).
      controller_(jobs.returning),
      fanWorker_(std::move(jobs.runner)),
      lowPower_("lowpower") {
    loop_.watch(fanWorker_->doneDescriptor(), [this] { fanJobEnded(); });
    loop_.watch(lowPower_.doneDescriptor(), [this] { lowPowerEnded(); });
    if (stopWakeDescriptor() >= 0) {
        loop_.watch(stopWakeDescriptor(), [this] { stopRequested(); });
    }
    if (power_) {
        loop_.watch(power_->descriptor(), [this] { powerNotices(); });
    }
    scheduleLook();
}

bool DaemonService::canServe() const {
    return fanWorker_->doneDescriptor() >= 0 && lowPower_.doneDescriptor() >= 0;
}

bool DaemonService::run() {
    // A stop that came before the loop first polled is carried out all the
    // same: its byte is waiting in the wake pipe.
    loop_.run();
    saveHistory();
    return handedBackAll_;
}

std::string DaemonService::heldReply() const {
    return fanhelper::heldReply(controller_.held(), following_.notFollowing(),
                                guardName(guard_.kind()));
}

EventLoop::Answer DaemonService::request(ConnectionId id, std::string_view bytes) {
    const std::string text = decodeUtf8Lossy(bytes);
    JudgedRequest judged = judgeRequest(text, keptSmc_.opener(), sensorKeys_, this,
                                        [this](SMC& smc) { return keptSmc_.fans(smc); });
    if (auto* curve = std::get_if<CurveRequest>(&judged)) {
        return {startCurves(id, *curve), false};
    }
    if (auto* word = std::get_if<SessionWord>(&judged)) {
        return sessionWord(id, *word);
    }
    if (auto* profile = std::get_if<ProfileRequest>(&judged)) {
        return {profileRequest(id, *profile), false};
    }
    if (auto* report = std::get_if<FanReport>(&judged)) {
        roundReports_.add(id, *report);
        return {};
    }
    if (auto* command = std::get_if<FanCommand>(&judged)) {
        if (guard_.engaged() && command->kind == FanCommand::Kind::set &&
            (command->set.rpm || command->set.percent.value_or(0) < 100)) {
            return {std::string(server_messages::kGuarded), false};
        }
        // From the sleep notice to the wake nothing is engaged: a set that
        // came meanwhile would leave its fan manual while the machine sleeps.
        if (powerState_.phase() == PowerPhase::sleeping && command->kind == FanCommand::Kind::set) {
            return {errorReply(fan_messages::kInterruptedBySleep), false};
        }
        // A client's fan command ends the curves of its fans as it arrives;
        // their waiting steps are superseded with the rest.
        FanJob job;
        for (int fan : coveredFans(*command)) {
            if (auto curve = curves_.find(fan); curve != curves_.end()) {
                job.curvesEnded.emplace(fan, curve->second);
            }
        }
        endCurves(coveredFans(*command));
        profileCommandArrived(*command);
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
    // The fans go back to the active profile, else to the system.
    returnToActiveProfile(job);
    return !job.command.released.empty() || !job.command.sets.empty();
}

// One reading of the status serves every session it goes to, and every
// session whose period comes in the same tick.
void DaemonService::sendEvents(const std::vector<ConnectionId>& sessions) {
    if (sessions.empty()) {
        return;
    }
    const std::string& line = statusReading_.at(now(), [this] {
        std::shared_ptr<SMC> smc = keptSmc_.connection();
        if (!smc) {
            return std::string(protocol_messages::kEventErrorStart) +
                   shared_words::kSmcUnavailable.data() +
                   std::string(protocol_messages::kEventErrorEnd);
        }
        return std::string(protocol_messages::kEventPrefix) +
               statusJson(*smc, keptSmc_.fans(*smc), simulatorMachineFile());
    });
    for (ConnectionId id : sessions) {
        loop_.event(id, line);
    }
}

// The reports asked in this round, each kind read once for all that asked.
void DaemonService::roundEnded() {
    if (roundReports_.empty()) {
        return;  // most rounds
    }
    roundReports_.answer(
        [this](const FanReport& report) {
            return answerReport(report, keptSmc_.opener(),
                                [this](SMC& smc) { return keptSmc_.fans(smc); });
        },
        [this](ConnectionId id, const std::string& reply) { loop_.reply(id, reply); });
}

// Watching sessions hear at once when a fan command, a re-assert or a
// hand-back has changed a fan.
void DaemonService::fansChanged() {
    statusReading_.forget();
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
    // Nothing is applied for it any more: its waiting commands go, and a
    // re-apply or re-assert leaves out the fans it still holds.
    controller_.ownerEnded(id);
    for (FanJob& waiting : controller_.takeRequestedBy(id)) {
        keepProfileJob(std::move(waiting));
    }
    // Its curves end, and their fans go back with the rest it owns.
    std::set<int> curvesOfSession;
    for (const auto& [fan, following] : curves_) {
        if (following.owner == id) {
            curvesOfSession.insert(fan);
        }
    }
    endCurves(curvesOfSession, /*keepHolds=*/true);
    // A step of theirs still waiting would engage a fan nobody owns any more.
    (void)controller_.takeCurveSteps(curvesOfSession);
    if (running_ && running_->requester == id &&
        running_->command.kind != FanCommand::Kind::profile) {
        fanWorker_->interrupt(fan_messages::kInterrupted);
    }
    FanJob handBack;
    handBack.origin = JobOrigin::sessionEnded;
    handBack.session = id;
    handBack.command.kind = FanCommand::Kind::returnFans;
    controller_.enqueue(std::move(handBack), /*first=*/true);
    startNextFanJob();
}

void DaemonService::startNextFanJob() {
    if (fanWorker_->busy() || (stopping_ && !handingBack_)) {
        return;
    }
    // Each job is resolved as the worker takes it up, from what the
    // controller holds now: a session's hand-back returns what it owns then
    // (a set of its that ended meanwhile may have added a fan), a re-apply
    // writes the settings of now and leaves out what a later command covers.
    for (std::optional<FanJob> next = controller_.takeNext(); next; next = controller_.takeNext()) {
        if (next->origin == JobOrigin::sessionEnded && !prepareSessionHandBack(*next)) {
            controller_.jobEnded(*next, FanJobOutcome{});
            continue;
        }
        if (!controller_.resolve(*next)) {
            if (next->origin == JobOrigin::wake) {
                reapplyEnded(next->sleep, 0);
            }
            guardJobEnded(*next, FanJobOutcome{});
            continue;
        }
        running_ = std::move(next);
        fanWorker_->start(running_->command);
        return;
    }
}

void DaemonService::fanJobEnded() {
    std::optional<FanJobOutcome> outcome = fanWorker_->collect();
    if (!outcome || !running_) {
        return;
    }
    const FanJob job = std::move(*running_);
    running_.reset();
    unlockHeld_ = outcome->unlockHeld;
    if (job.origin == JobOrigin::curve) {
        curveJobEnded(job, *outcome);
    } else {
        // A sleep since it was made (or going on now) cut a re-apply short.
        const bool cutBySleep =
            powerState_.phase() == PowerPhase::sleeping || job.sleep != powerState_.lastSleep();
        controller_.jobEnded(job, *outcome, cutBySleep);
        curvesNotReached(job, *outcome);
    }
    if (job.origin == JobOrigin::client && outcome->succeeded) {
        recordCommand(job);
    }
    if (job.origin != JobOrigin::returning) {
        recordHandBackFailures(*outcome);
    }
    following_.written(outcome->engaged, now());
    following_.keepOnly(heldFanIndices(controller_.held()));
    const bool changed =
        !outcome->engaged.empty() || !outcome->released.empty() || job.origin == JobOrigin::sleep;
    if (job.origin == JobOrigin::client) {
        // A job that threw has no reply: its client sees the connection
        // close, as a daemon that failed would leave it; a session so closed
        // has ended all the same (its lease, its slot, its WATCH).
        if (outcome->reply.empty()) {
            const bool session = sessions_.count(job.requester) > 0;
            loop_.close(job.requester);
            if (session) {
                sessionEnded(job.requester);
            }
        } else {
            loop_.reply(job.requester, outcome->reply);
        }
    } else if (job.origin == JobOrigin::sleep && !stopping_ && sleepNoticedAt_) {
        // What did not come back is tried again at the wake (a sleep its
        // deadline answered already is not answered twice).
        acknowledgeSleep(outcome->released.size(), outcome->notReturned, outcome->unlockHeld);
    } else if (job.origin == JobOrigin::wake) {
        reapplyEnded(job.sleep, outcome->engaged.size());
    }
    guardJobEnded(job, *outcome);
    if (guard_.engaged() && job.origin != JobOrigin::guarded) {
        guardNewlyHeld();
    }
    if (changed) {
        fansChanged();
    }
    if (stopping_) {
        if (job.origin == JobOrigin::stop) {
            handingBack_ = false;
            handedBack_ = true;
            handedBackAll_ = outcome->notReturned.empty();
            stopReturned_ = outcome->released.size();
            stopNotReturned_ = outcome->notReturned;
            if (sleepNoticedAt_) {
                acknowledgeSleep(stopReturned_, stopNotReturned_);
            }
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
    lowPowerStopper_ = std::make_shared<ChildStopper>();
    lowPower_.start([change = next.change, stopper = lowPowerStopper_] {
        return runLowPowerSwitch(change, stopper.get());
    });
}

void DaemonService::lowPowerEnded() {
    std::optional<std::string> reply = lowPower_.collect();
    if (!reply) {
        return;
    }
    if (lowPowerDeadline_) {
        loop_.cancel(*lowPowerDeadline_);
        lowPowerDeadline_.reset();
    }
    // A pmset the stop killed says nothing true about low-power mode.
    const bool killed = lowPowerStopper_ && lowPowerStopper_->killed();
    lowPowerStopper_.reset();
    loop_.reply(lowPowerRequester_, killed ? errorReply(fan_messages::kInterrupted) : *reply);
    if (stopping_) {
        continueStop();
    } else {
        startNextLowPower();
    }
}

void DaemonService::scheduleLook() {
    loop_.at(now() + kLookInterval, [this] {
        // A stop whose wake byte was lost is heard here all the same.
        if (!stopping_ && stopSignal() != 0) {
            stopRequested();
        }
        if (!stopping_ && !powerState_.withSystem()) {
            lookAtTemperatures();
        }
        guard_.tick(now());
        lookAtHeldFans();
        sampleHistory();
        scheduleLook();
    });
}

// The system may take a fan back (a reset after a wake, or a thermal manager
// that holds it itself): the fans the daemon holds are read while no fan
// command runs or waits, so that nothing of the daemon's own is mistaken for
// it.
void DaemonService::lookAtHeldFans() {
    if (stopping_ || powerState_.withSystem() || fanWorker_->busy() || controller_.waiting() > 0) {
        return;
    }
    retryReturning();
    retryUnapplied();
    retryUnlockRelease();
    if (!controller_.holdsSettings()) {
        startNextFanJob();
        return;
    }
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (!smc) {
        return;
    }
    std::vector<FanLook> looks;
    std::vector<SpeedLook> speeds;
    for (const auto& [index, setting] : controller_.held()) {
        if (setting.curve || setting.guarded || setting.pending) {
            continue;  // its curve reads it every second; the guard has it;
                       // its setting is still to be applied
        }
        looks.push_back(
            FanLook{index, readMode(*smc, setting.fan), smc->readNumber(setting.fan.targetKey)});
        speeds.push_back(speedLook(*smc, setting.fan, following_.needsRange(index)));
        lookedFans_[index] = LookedFan{looks.back().mode, speeds.back().speed};
    }
    const TakeBackFindings findings = controller_.lookedAt(looks, now());
    // A fan taken back, given up or set elsewhere is not at the target this
    // daemon wrote: its speed says nothing of it.
    std::erase_if(speeds, [&](const SpeedLook& look) {
        return !controller_.held().count(look.fan) || contains(findings.reassert, look.fan) ||
               contains(findings.givenUp, look.fan) || contains(findings.setElsewhere, look.fan);
    });
    following_.keepOnly(heldFanIndices(controller_.held()));
    followingChanged(following_.looked(speeds, now()));
    for (int fan : findings.reassert) {
        recordEvent(history_events::reassert(
            fan, static_cast<int>(controller_.held().at(fan).takenBack.size()),
            static_cast<int>(kTakeBacksAllowed)));
    }
    for (int fan : findings.givenUp) {
        printDiagnostic(server_messages::leftToSystem(fan));
        recordEvent(history_events::giveUp(fan, static_cast<int>(kTakeBacksAllowed)));
    }
    for (int fan : findings.setElsewhere) {
        recordEvent(history_events::letGo(fan, "set_elsewhere"));
    }
    if (!findings.reassert.empty()) {
        FanJob reassert = FanController::reapply(findings.reassert, JobOrigin::reassert);
        reassert.sleep = powerState_.lastSleep();
        controller_.enqueue(std::move(reassert));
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

// Each change is logged and told to the watching sessions at once.
void DaemonService::followingChanged(const std::vector<FollowingChange>& changes) {
    for (const FollowingChange& change : changes) {
        const std::string target = fan_messages::wholeNumber(change.target);
        const std::string speed = fan_messages::wholeNumber(change.speed);
        printDiagnostic(change.following
                            ? server_messages::followingAgain(change.fan, target, speed)
                            : server_messages::notFollowing(change.fan, target, speed));
        recordEvent(change.following ? history_events::following(change.fan)
                                     : history_events::notFollowing(change.fan, target, speed));
        const std::string line =
            server_messages::followingEvent(change.fan, change.following, target, speed);
        for (const auto& [id, session] : sessions_) {
            if (session.watchSeconds > 0) {
                loop_.event(id, line);
            }
        }
    }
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

// A setting a re-apply could not engage (a write that failed at the wake) is
// still its owner's: each look applies it again until it takes, the owner
// ends or a later command covers its fan.
void DaemonService::retryUnapplied() {
    const std::vector<int> fans = controller_.pending();
    if (fans.empty()) {
        unappliedTries_ = 0;
        return;
    }
    if (now() < unappliedRetryAt_) {
        return;
    }
    FanJob retry = FanController::reapply(fans, JobOrigin::unapplied);
    retry.sleep = powerState_.lastSleep();
    controller_.enqueue(std::move(retry));
    unappliedRetryAt_ =
        now() + std::min(kLookInterval * std::ldexp(1.0, unappliedTries_), kLongestUnappliedPause);
    ++unappliedTries_;
}

// Ftst the daemon wrote stays set when its release failed, or when a fan
// another process set manual kept it: once nothing is held and no fan reads
// manual, the hand-back of no fans releases it (and tries again as it does).
void DaemonService::retryUnlockRelease() {
    if (!unlockHeld_ || !controller_.held().empty()) {
        return;
    }
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    if (!smc) {
        return;
    }
    FanJob release;
    release.origin = JobOrigin::returning;
    release.command.kind = FanCommand::Kind::returnFans;
    release.command.handBackPlan = retryHandBack(now());
    release.command.fans = discoverFans(*smc);
    if (anyManual(*smc, release.command.fans)) {
        return;
    }
    controller_.enqueue(std::move(release));
}

void DaemonService::powerNotices() {
    for (PowerEvent event : power_->take()) {
        if (event == PowerEvent::willSleep) {
            machineWillSleep();
        } else if (event == PowerEvent::hasWoken) {
            machineHasWoken();
        } else if (event == PowerEvent::onAcPower || event == PowerEvent::onBatteryPower) {
            powerSourceChanged(event);
        } else {
            const GuardKind before = guard_.kind();
            guard_.pressureIs(pressureOf(event), now());
            guardMayHaveChanged(before);
        }
    }
}

// A fan left in manual mode keeps spinning through sleep: every held fan
// goes back, then the sleep may go on. The settings stay for the wake.
void DaemonService::machineWillSleep() {
    if (stopping_) {
        sleepNoticedDuringStop();
        return;
    }
    if (!sleepNoticedAt_) {
        sleepNoticedAt_ = now();
    }
    powerState_.willSleep();
    profilesAtSleep();
    curvesLeftToSystem();
    if (wakeTimer_) {
        loop_.cancel(*wakeTimer_);
        wakeTimer_.reset();
    }
    for (const FanJob& waiting : controller_.takeAll()) {
        if (waiting.origin == JobOrigin::client) {
            loop_.reply(waiting.requester, errorReply(fan_messages::kInterruptedBySleep));
        } else if (waiting.origin == JobOrigin::letGo ||
                   waiting.origin == JobOrigin::sessionEnded) {
            // Not the sleep's to drop: a fan let go stays let go, and a
            // session that ended still has its fans handed back (its lease
            // never comes back with the wake).
            controller_.enqueue(waiting);
        }
    }
    if (fanWorker_->busy()) {
        fanWorker_->interrupt(fan_messages::kInterruptedBySleep);
    }
    FanJob handBack;
    handBack.origin = JobOrigin::sleep;
    handBack.command.kind = FanCommand::Kind::handBack;
    handBack.command.handBackPlan = sleepHandBack(now());
    controller_.enqueue(std::move(handBack), /*first=*/true);
    // A job under way that has no step to stop at (a hand-back still
    // retrying its unlock) must not keep the sleep waiting past its limit.
    if (!sleepDeadline_) {
        sleepDeadline_ = loop_.at(*sleepNoticedAt_ + kSleepAnswerLimit, [this] {
            sleepDeadline_.reset();
            sleepDeadlinePassed();
        });
    }
    startNextFanJob();
}

// The stop hands back every fan: a sleep that comes meanwhile (or came
// before and is not yet answered) is answered once that is done, or when
// its 20 s are up, so that the machine neither sleeps with a fan the stop
// is still returning nor waits past its limit.
void DaemonService::sleepNoticedDuringStop() {
    if (handedBack_) {
        if (!sleepNoticedAt_) {
            sleepNoticedAt_ = now();
        }
        acknowledgeSleep(stopReturned_, stopNotReturned_);
        return;
    }
    if (!sleepNoticedAt_) {
        sleepNoticedAt_ = now();
    }
    if (!sleepDeadline_) {
        sleepDeadline_ = loop_.at(*sleepNoticedAt_ + kSleepAnswerLimit, [this] {
            sleepDeadline_.reset();
            sleepDeadlinePassed();
        });
    }
}

// The stop's hand-back is still under way: the sleep is answered with the
// fans as they read now (it goes on returning them).
void DaemonService::sleepDeadlinePassed() {
    std::set<int> stillManual;
    size_t returned = 0;
    std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr;
    // The held fans, and those of the job under way (an AUTOFAN still
    // returning its fan).
    std::map<int, Fan> fans;
    for (const auto& [index, setting] : controller_.held()) {
        fans[index] = setting.fan;
    }
    if (running_) {
        for (int index : running_->covers) {
            if (const Fan* fan = findFan(running_->command.fans, index)) {
                fans.emplace(index, *fan);
            }
        }
    }
    for (const auto& [index, fan] : fans) {
        const std::optional<double> mode = smc ? readMode(*smc, fan) : std::nullopt;
        if (mode && !fan_modes::isManualMode(*mode)) {
            ++returned;
        } else {
            stillManual.insert(index);
        }
    }
    acknowledgeSleep(returned, stillManual);
}

void DaemonService::acknowledgeSleep(size_t returned, const std::set<int>& stillManual,
                                     bool unlockHeld) {
    if (sleepDeadline_) {
        loop_.cancel(*sleepDeadline_);
        sleepDeadline_.reset();
    }
    sleepNoticedAt_.reset();
    recordEvent(history_events::sleep(returned, stillManual));
    if (!stillManual.empty()) {
        printDiagnostic(
            server_messages::sleepAcknowledgedWithFansManual(returned, joinIndices(stillManual)));
    } else {
        printDiagnostic(unlockHeld ? server_messages::sleepAcknowledgedUnlocked()
                                   : std::string(server_messages::kSleepAcknowledged));
    }
    if (power_) {
        power_->allowSleep();
    }
}

void DaemonService::machineHasWoken() {
    if (stopping_ || !powerState_.hasWoken()) {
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

// The wake's re-apply names the held fans; what each is set to is read when
// it runs, so a command that came meanwhile is not undone.
void DaemonService::reapplyAfterWake() {
    // What this re-apply cannot engage is tried again from the next look on.
    unappliedTries_ = 0;
    unappliedRetryAt_ = 0;
    std::vector<int> fans;
    for (const auto& [index, setting] : controller_.held()) {
        if (!setting.curve) {  // a curve engages its fan at its next tick
            fans.push_back(index);
        }
    }
    FanJob job = FanController::reapply(fans, JobOrigin::wake);
    job.sleep = powerState_.lastSleep();
    controller_.enqueue(std::move(job));
    profileAfterWake();
    startNextFanJob();
}

// A re-apply that a second sleep cut short ends nothing: the machine sleeps,
// and the next wake applies what is held.
void DaemonService::reapplyEnded(uint64_t sleep, size_t engaged) {
    if (powerState_.reapplyEnded(sleep)) {
        printDiagnostic(server_messages::wakeReapplied(engaged));
        recordEvent(history_events::wake(engaged));
    }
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
    if (lowPower_.busy()) {
        // A pmset that hangs must not keep the fans from going back.
        lowPowerDeadline_ = loop_.at(now() + kLowPowerGrace, [this] {
            lowPowerDeadline_.reset();
            if (lowPowerStopper_) {
                lowPowerStopper_->stop();
            }
        });
    }
    if (sleepNoticedAt_) {
        // A sleep waiting for its hand-back now waits for the stop's, which
        // hands back all.
        sleepNoticedDuringStop();
    }
    // A set under way hears the stop itself, at its next step.
    continueStop();
}

// The fans go back as soon as the fan worker is free; a LOWPOWER still
// running is waited for only after that (and killed 5 s after the stop).
void DaemonService::continueStop() {
    if (fanWorker_->busy() || handingBack_) {
        return;  // it tells when it has ended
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
    if (lowPower_.busy()) {
        return;  // its end comes back here
    }
    recordEvent(history_events::stop(
        stopReturned_,
        exitCode(handedBackAll_ ? ExitStatus::success : ExitStatus::handBackIncomplete)));
    loop_.quit();
}

}  // namespace fanhelper
