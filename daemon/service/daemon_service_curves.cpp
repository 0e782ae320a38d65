// The daemon's temperature curves: what the loop does with a CURVE, once a
// second for each curve, and with the end of a curve's step. The rules of
// following are in curve_follower; this is their glue to the loop, the
// controller and the fan worker.
#include <algorithm>
#include <vector>

#include "daemon/service/daemon_service.h"
#include "platform/clock.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

/// How often the curves read their sensors and fans.
constexpr double kCurveTickInterval = 1;

int stepFan(const FanCommand& command) {
    return command.kind == FanCommand::Kind::set ? command.set.fan.value_or(0) : command.fan;
}

}  // namespace

std::string DaemonService::curvesReply() const {
    return fanhelper::curvesReply(curves_);
}

// A CURVE counts as a fan command for its fans: it supersedes what waits for
// them, and a curve it replaces starts afresh. It is answered at once, and
// its fans are its owner's from then on (HELD shows them, a session's end
// returns them), before its first tick comes at the next round of the loop.
std::string DaemonService::startCurves(ConnectionId requester, const CurveRequest& request) {
    const std::set<int> fans = coveredFans(request);
    for (const FanJob& dropped : controller_.supersede(fans)) {
        if (dropped.origin == JobOrigin::client) {
            loop_.reply(dropped.requester, protocol_messages::kSuperseded);
        }
    }
    curveFans_ = request.fans;
    for (int fan : fans) {
        CurveFollowing following;
        following.curve = request.curve;
        // A curve set on a session is its lease, as a set is.
        following.owner = sessions_.count(requester) > 0 ? requester : 0;
        curves_[fan] = std::move(following);
        holdForCurve(fan);
    }
    recordEvent(history_events::command(
        sessions_.count(requester) > 0 ? CommandBy::session : CommandBy::request, "CURVE", "curve",
        fans.size() == 1 ? std::optional<int>(*fans.begin()) : std::nullopt));
    if (!curveTimer_) {
        scheduleCurveTick(now());
    }
    return curveAccepted(request);
}

// The curve's fan is held for the curve's owner from its start, and again
// whenever a step is about to engage it.
void DaemonService::holdForCurve(int fan) {
    auto curve = curves_.find(fan);
    const Fan* keys = findFan(curveFans_, fan);
    if (curve != curves_.end() && keys) {
        controller_.curveTakes(fan, *keys, curve->second.owner, curve->second.profile);
    }
}

// The curves of `fans` end; what they held goes with the command that ended
// them, or (`keepHolds`: their session ended) stays its owner's for its
// hand-back, which returns it whatever step the curve was at.
void DaemonService::endCurves(const std::set<int>& fans, bool keepHolds) {
    for (int fan : fans) {
        if (curves_.erase(fan) > 0 && !keepHolds) {
            controller_.endCurveHold(fan);
        }
    }
    if (curves_.empty()) {
        if (curveTimer_) {
            loop_.cancel(*curveTimer_);
            curveTimer_.reset();
        }
        curveReader_.close();
    }
}

void DaemonService::scheduleCurveTick(double when) {
    curveTimer_ = loop_.at(when, [this] {
        curveTimer_.reset();
        curveTick();
    });
}

// Every sensor a curve names is read once per tick, and each curve's fan
// unless a job for it runs (it is judged when that has ended). From a sleep
// notice until the wake's re-apply nothing is read: the system has the fans.
void DaemonService::curveTick() {
    if (stopping_ || curves_.empty()) {
        curveReader_.close();
        return;
    }
    scheduleCurveTick(now() + kCurveTickInterval);
    if (powerState_.withSystem() || guard_.engaged()) {
        return;  // the system has the fans
    }
    std::set<std::string> keys;
    for (const auto& [fan, following] : curves_) {
        keys.insert(following.curve.sensors.begin(), following.curve.sensors.end());
    }
    std::map<std::string, std::optional<double>> readings = curveReader_.readSensors(keys);
    for (auto& [fan, following] : curves_) {
        std::vector<std::optional<double>> mine;
        for (const std::string& key : following.curve.sensors) {
            mine.push_back(readings[key]);
        }
        std::optional<CurveFanReading> reading;
        const Fan* keysOfFan = findFan(curveFans_, fan);
        const bool running = running_ && running_->covers.count(fan) > 0;
        if (keysOfFan && !running) {
            reading = curveReader_.readFan(*keysOfFan);
        }
        const bool wasFailsafe = following.failsafe;
        queueCurveAction(fan, followTick(following, hottestPlausible(mine), reading, now()));
        if (following.failsafe && !wasFailsafe) {
            std::string sensors;
            for (const std::string& key : following.curve.sensors) {
                sensors += (sensors.empty() ? "" : ",") + key;
            }
            recordEvent(history_events::failsafe(fan, sensors));
        }
    }
    startNextFanJob();
}

void DaemonService::queueCurveAction(int fan, const CurveAction& action) {
    if (action.kind == CurveAction::Kind::none) {
        return;
    }
    FanJob job;
    job.origin = JobOrigin::curve;
    job.session = curves_[fan].owner;
    job.profile = curves_[fan].profile;
    job.command.fans = curveFans_;
    if (action.kind == CurveAction::Kind::apply) {
        job.command.kind = FanCommand::Kind::set;
        job.command.set.percent = action.percent;
        job.command.set.fan = fan;
        holdForCurve(fan);
    } else {
        job.command.kind = FanCommand::Kind::automaticFan;
        job.command.fan = fan;
    }
    if (!controller_.enqueueStep(std::move(job))) {
        ++curves_[fan].stepsOut;
    }
}

// A step whose curve has ended meanwhile (a client's command for its fan
// came) leaves a plain setting behind, which that command replaces; one
// whose curve was replaced is the new curve's to correct.
void DaemonService::curveJobEnded(const FanJob& job, const FanJobOutcome& outcome) {
    controller_.curveStepEnded(job, outcome);
    const int fan = stepFan(job.command);
    auto it = curves_.find(fan);
    if (it == curves_.end()) {
        controller_.endCurveHold(fan);
        return;
    }
    CurveFollowing& following = it->second;
    if (following.stepsOut == 0 || stopping_) {
        return;
    }
    if (powerState_.withSystem()) {
        // Stopped by the sleep, or done just before it: the hand-back for the
        // sleep has the fan.
        fanLeftToSystem(following);
        return;
    }
    const CurveAction step =
        job.command.kind == FanCommand::Kind::set
            ? CurveAction{CurveAction::Kind::apply, job.command.set.percent.value_or(0)}
            : CurveAction{CurveAction::Kind::handBack, 0};
    queueCurveAction(fan, stepEnded(following, step, outcome.succeeded, now()));
}

// A set that failed before it reached a fan whose curve it ended changed
// nothing for that fan: its curve, as it stood, follows it again, held for
// its owner, unless that owner has gone, a newer CURVE took the fan or a
// later command for it waits.
void DaemonService::curvesNotReached(const FanJob& job, const FanJobOutcome& outcome) {
    if (job.origin != JobOrigin::client || job.command.kind != FanCommand::Kind::set ||
        outcome.succeeded || stopping_) {
        return;
    }
    bool restored = false;
    for (const auto& [fan, following] : job.curvesEnded) {
        const bool reached = outcome.released.count(fan) > 0 ||
                             outcome.notReturned.count(fan) > 0 || outcome.engaged.count(fan) > 0;
        const bool ownerLive = following.profile.empty()
                                   ? following.owner == 0 || sessions_.count(following.owner) > 0
                                   : profiles_.active == following.profile;
        const bool later = std::any_of(
            controller_.waitingJobs().begin(), controller_.waitingJobs().end(),
            [fan = fan](const FanJob& waiting) { return waiting.covers.count(fan) > 0; });
        if (reached || !ownerLive || later || curves_.count(fan) > 0) {
            continue;
        }
        CurveFollowing again = following;
        again.stepsOut = 0;  // its steps were superseded or have ended
        if (powerState_.withSystem()) {
            fanLeftToSystem(again);
        }
        curves_[fan] = std::move(again);
        holdForCurve(fan);
        restored = true;
    }
    if (restored && !curveTimer_) {
        scheduleCurveTick(now());
    }
}

void DaemonService::curvesLeftToSystem() {
    for (auto& [fan, following] : curves_) {
        fanLeftToSystem(following);
    }
}

}  // namespace fanhelper
