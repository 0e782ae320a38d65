#include "daemon/fan_controller.h"

#include <algorithm>
#include <cmath>

#include "fans/fan_modes.h"
#include "fans/fan_timing.h"
#include "platform/text.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

// A fan the system takes back a fourth time within ten minutes is left to
// it: three re-asserts in that time are all it gets.
constexpr double kTakeBackWindow = 600;

// Only a client's command and a re-assert are made needless by a newer
// command; the hand-back before sleep or of a session that ended, the
// re-apply after wake and a let-go must run whatever comes.
bool droppable(const FanJob& job) {
    return job.origin == JobOrigin::client || job.origin == JobOrigin::reassert ||
           job.origin == JobOrigin::curve || job.origin == JobOrigin::unapplied;
}

// The jobs that engage held fans again with the settings kept for them while
// the system had the fans: what they could not engage stays held, pending.
bool reapplying(const FanJob& job) {
    return job.origin == JobOrigin::wake || job.origin == JobOrigin::guardLifted ||
           job.origin == JobOrigin::unapplied;
}

bool hasSetting(const HeldSetting& setting) {
    return setting.request.percent || setting.request.rpm;
}

}  // namespace

FanController::FanController(const std::set<int>& returning) {
    for (int fan : returning) {
        HeldSetting setting;
        setting.fan.index = fan;
        setting.returning = true;
        held_[fan] = setting;
    }
}

bool supersedes(const std::set<int>& newer, const std::set<int>& waiting) {
    return std::includes(newer.begin(), newer.end(), waiting.begin(), waiting.end());
}

std::vector<FanJob> FanController::submit(FanJob job) {
    job.covers = coveredFans(job.command);
    std::vector<FanJob> superseded;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (droppable(*it) && supersedes(job.covers, it->covers)) {
            superseded.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    waiting_.push_back(std::move(job));
    return superseded;
}

void FanController::enqueue(FanJob job, bool first) {
    if (job.command.kind != FanCommand::Kind::reapply) {
        job.covers = coveredFans(job.command);
    }
    if (first) {
        waiting_.push_front(std::move(job));
    } else {
        waiting_.push_back(std::move(job));
    }
}

std::optional<FanJob> FanController::takeNext() {
    if (waiting_.empty()) {
        return std::nullopt;
    }
    FanJob next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

std::vector<FanJob> FanController::takeRequestedBy(uint64_t requester) {
    std::vector<FanJob> taken;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->requester == requester) {
            taken.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

std::vector<FanJob> FanController::takeAll() {
    std::vector<FanJob> all(std::make_move_iterator(waiting_.begin()),
                            std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    return all;
}

namespace {

// The fans a hand-back could not return stay held as returning, whatever the
// job was: a sleep's keep their settings for the wake, which applies them,
// and a re-apply's rollback keeps the setting it failed to engage, which the
// looks apply again (the fan is its owner's still).
void markReturning(std::map<int, HeldSetting>& held, const FanJob& job,
                   const FanJobOutcome& outcome) {
    for (int fan : outcome.notReturned) {
        auto it = held.find(fan);
        if ((job.origin == JobOrigin::sleep || reapplying(job)) && it != held.end()) {
            continue;
        }
        if (it == held.end()) {
            const Fan* keys = findFan(job.command.fans, fan);
            HeldSetting setting;
            setting.fan = keys ? *keys : Fan{fan, "", "", "", std::nullopt, std::nullopt};
            it = held.emplace(fan, setting).first;
        }
        it->second.returning = true;
        it->second.curve = false;
        it->second.owner = 0;
    }
}

}  // namespace

void FanController::jobEnded(const FanJob& job, const FanJobOutcome& outcome, bool cutBySleep) {
    accountFor(job, outcome, cutBySleep);
    markReturning(held_, job, outcome);
    if (job.origin == JobOrigin::sessionEnded) {
        // A hand-back that could not even start (no SMC connection) names no
        // fan as not returned: what the ended session still owns is
        // returning all the same, never held for an owner that is gone.
        for (int fan : job.command.released) {
            auto it = held_.find(fan);
            if (it != held_.end() && it->second.owner == job.session) {
                it->second.returning = true;
                it->second.owner = 0;
            }
        }
        if (ownedBy(job.session).empty()) {
            endedOwners_.erase(job.session);
        }
    }
}

void FanController::accountFor(const FanJob& job, const FanJobOutcome& outcome, bool cutBySleep) {
    // Whatever went back to automatic is no longer held; the system keeps
    // what it takes back before sleep, and the setting stays for the wake,
    // as it does for a re-assert the sleep cut short. A re-apply's rollback
    // leaves the setting its owner's: it is applied again (below).
    const bool keep = reapplying(job) || (cutBySleep && job.origin == JobOrigin::reassert);
    if (job.origin != JobOrigin::sleep && job.origin != JobOrigin::guarded && !keep) {
        for (int fan : outcome.released) {
            held_.erase(fan);
        }
    }
    if (job.origin == JobOrigin::sessionEnded && ownedBy(job.session).empty()) {
        endedOwners_.erase(job.session);  // nothing of it is left to skip
    }
    if (job.origin == JobOrigin::sleep) {
        for (auto& [fan, setting] : held_) {
            setting.pending = false;  // the wake applies every setting again
        }
    }
    const FanCommand& command = job.command;
    if (job.origin == JobOrigin::client && command.kind == FanCommand::Kind::automatic) {
        // AUTO ends every setting, even where it failed: the fan was asked
        // back, and is not engaged again.
        held_.clear();
        return;
    }
    if (job.origin == JobOrigin::client && command.kind == FanCommand::Kind::automaticFan) {
        held_.erase(command.fan);
        return;
    }
    if (job.origin == JobOrigin::client && command.kind == FanCommand::Kind::set &&
        !outcome.succeeded) {
        // A failed set replaced what the fans it reached held and rolled
        // them back, whether or not their modes showed it in time: nothing
        // is engaged again for them. A fan it never reached (a SET that
        // failed at an earlier fan) keeps its setting, and stays manual.
        for (int fan : coveredFans(command)) {
            if (outcome.released.count(fan) > 0 || outcome.notReturned.count(fan) > 0) {
                held_.erase(fan);
            }
        }
        return;
    }
    if (command.kind == FanCommand::Kind::profile) {
        // A profile's settings are the profile's, whoever asked for them.
        for (const SetRequest& set : command.sets) {
            const int fan = set.fan.value_or(0);
            auto engaged = outcome.engaged.find(fan);
            const Fan* keys = findFan(command.fans, fan);
            if (engaged == outcome.engaged.end() || !keys) {
                continue;
            }
            HeldSetting setting;
            setting.request = set;
            setting.fan = *keys;
            setting.target = engaged->second;
            setting.profile = job.profile;
            held_[fan] = setting;
        }
        return;
    }
    for (const auto& [fan, target] : outcome.engaged) {
        const Fan* keys = findFan(command.fans, fan);
        if (!keys) {
            continue;
        }
        if (job.origin == JobOrigin::client && command.kind == FanCommand::Kind::set) {
            HeldSetting setting;
            setting.request = command.set;
            setting.request.fan = fan;
            setting.fan = *keys;
            setting.target = target;
            setting.owner = job.session;
            if (auto it = held_.find(fan); it != held_.end() && it->second.curve) {
                // A CURVE came while the set ran: the fan is the curve's (and
                // its owner's), held at what the set left until its step.
                setting.curve = true;
                setting.owner = it->second.owner;
                setting.profile = it->second.profile;
            }
            held_[fan] = setting;
        } else if (auto it = held_.find(fan); it != held_.end()) {
            it->second.target = target;
            it->second.pending = false;
            if (job.origin == JobOrigin::reassert) {
                ++it->second.reasserts;
            }
        }
    }
    // A re-assert that did not take leaves the fan to the system: its
    // rollback handed it back (released above). A re-apply that did not take
    // (a fault, no SMC connection, a sleep that cut it) keeps the setting,
    // applied again by the next look or wake. One a sleep cut, as every
    // setting while the machine sleeps, waits for the wake alone.
    if (reapplying(job) && !cutBySleep) {
        for (const SetRequest& set : command.sets) {
            const int fan = set.fan.value_or(0);
            auto it = held_.find(fan);
            if (it != held_.end() && outcome.engaged.count(fan) == 0) {
                it->second.pending = true;
            }
        }
    }
}

TakeBackFindings FanController::lookedAt(const std::vector<FanLook>& looks, double now) {
    TakeBackFindings findings;
    for (const FanLook& look : looks) {
        auto it = held_.find(look.fan);
        if (it == held_.end() || !look.mode) {
            continue;  // unreadable: nothing can be told
        }
        HeldSetting& setting = it->second;
        if (setting.curve || setting.returning || setting.pending) {
            continue;  // its curve looks at it every second; a return or a
                       // setting not yet applied is tried
        }
        if (fan_modes::isAutomaticMode(*look.mode)) {
            std::deque<double>& times = setting.takenBack;
            while (!times.empty() && now - times.front() >= kTakeBackWindow) {
                times.pop_front();
            }
            times.push_back(now);
            if (times.size() > kTakeBacksAllowed) {
                findings.givenUp.push_back(look.fan);
            } else {
                findings.reassert.push_back(look.fan);
            }
            continue;
        }
        if (fan_modes::isManualMode(*look.mode) && look.target &&
            std::fabs(*look.target - setting.target) > fan_timing::kTargetTolerance) {
            findings.setElsewhere.push_back(look.fan);
        }
    }
    letGo(findings.givenUp);
    letGo(findings.setElsewhere);
    return findings;
}

FanJob FanController::reapply(const std::vector<int>& fans, JobOrigin origin) {
    FanJob job;
    job.origin = origin;
    job.command.kind = FanCommand::Kind::reapply;
    job.covers.insert(fans.begin(), fans.end());
    return job;
}

bool FanController::resolve(FanJob& job) const {
    if (job.command.kind != FanCommand::Kind::reapply) {
        return true;
    }
    job.command.sets.clear();
    job.command.fans.clear();
    for (int fan : job.covers) {
        auto it = held_.find(fan);
        if (it == held_.end() || it->second.curve || it->second.returning || it->second.guarded ||
            endedOwners_.count(it->second.owner) > 0 ||
            (job.origin == JobOrigin::unapplied && !it->second.pending)) {
            continue;
        }
        const bool later = std::any_of(waiting_.begin(), waiting_.end(), [fan](const FanJob& w) {
            return (w.origin == JobOrigin::client || w.origin == JobOrigin::curve) &&
                   w.covers.count(fan) > 0;
        });
        if (later) {
            continue;
        }
        job.command.sets.push_back(it->second.request);
        job.command.fans.push_back(it->second.fan);
    }
    return !job.command.sets.empty();
}

void FanController::ownerEnded(uint64_t session) {
    if (session != 0) {
        endedOwners_.insert(session);
    }
}

std::set<int> FanController::ownedBy(uint64_t session) const {
    std::set<int> owned;
    for (const auto& [fan, setting] : held_) {
        if (session != 0 && setting.owner == session) {
            owned.insert(fan);
        }
    }
    return owned;
}

void FanController::handOver(int fan, const std::optional<SetRequest>& request,
                             const std::string& name) {
    auto it = held_.find(fan);
    if (it == held_.end()) {
        return;
    }
    const uint64_t before = it->second.owner;
    if (request) {
        it->second.request = *request;
    }
    it->second.curve = !request;
    it->second.owner = 0;
    it->second.profile = name;
    if (before != 0 && ownedBy(before).empty()) {
        endedOwners_.erase(before);
    }
}

void FanController::profileEnded(const std::string& name) {
    for (auto& [fan, setting] : held_) {
        if (setting.profile == name) {
            setting.profile.clear();
        }
    }
}

std::string ownerName(const HeldSetting& setting) {
    if (!setting.profile.empty()) {
        return std::string(protocol_messages::kProfileOwner) + setting.profile;
    }
    return std::string(setting.owner != 0 ? protocol_messages::kSessionOwner
                                          : protocol_messages::kRequestOwner);
}

void FanController::letGo(const std::vector<int>& fans) {
    for (int fan : fans) {
        held_.erase(fan);
    }
}

std::vector<FanJob> FanController::supersede(const std::set<int>& covers) {
    std::vector<FanJob> superseded;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (droppable(*it) && supersedes(covers, it->covers)) {
            superseded.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return superseded;
}

std::vector<FanJob> FanController::takeCurveSteps(const std::set<int>& fans) {
    std::vector<FanJob> taken;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->origin == JobOrigin::curve && supersedes(fans, it->covers)) {
            taken.push_back(std::move(*it));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool FanController::enqueueStep(FanJob job) {
    job.covers = coveredFans(job.command);
    for (FanJob& waiting : waiting_) {
        if (waiting.origin == JobOrigin::curve && waiting.covers == job.covers) {
            waiting = std::move(job);
            return true;
        }
    }
    waiting_.push_back(std::move(job));
    return false;
}

void FanController::curveStepEnded(const FanJob& job, const FanJobOutcome& outcome) {
    for (int fan : outcome.released) {
        auto it = held_.find(fan);
        if (it == held_.end()) {
            continue;
        }
        // A set that failed and was rolled back leaves the fan to its curve,
        // which tries again or hands it back: held at nothing meanwhile.
        if (job.command.kind == FanCommand::Kind::set && it->second.curve) {
            it->second.request = SetRequest{};
            it->second.target = 0;
            continue;
        }
        held_.erase(it);
    }
    // A fail-safe that could not return its fan is tried again by the look
    // until it does, or until the curve engages the fan anew.
    markReturning(held_, job, outcome);
    // One that could not even start (no SMC connection) names no fan as not
    // returned: its fan is returning all the same, or the curve, waiting for
    // a reading, would leave it manual at its last step for good.
    if (job.command.kind == FanCommand::Kind::automaticFan &&
        outcome.released.count(job.command.fan) == 0) {
        if (auto it = held_.find(job.command.fan); it != held_.end()) {
            it->second.returning = true;
            it->second.owner = 0;
        }
    }
    for (const auto& [fan, target] : outcome.engaged) {
        const Fan* keys = findFan(job.command.fans, fan);
        if (!keys) {
            continue;
        }
        HeldSetting setting;
        setting.request = job.command.set;
        setting.request.fan = fan;
        setting.fan = *keys;
        setting.target = target;
        setting.curve = true;
        setting.owner = job.session;
        setting.profile = job.profile;
        held_[fan] = setting;
    }
}

void FanController::endCurveHold(int fan) {
    auto it = held_.find(fan);
    if (it == held_.end() || !it->second.curve) {
        return;
    }
    if (!hasSetting(it->second) && !it->second.returning) {
        held_.erase(it);
        return;
    }
    it->second.curve = false;
}

void FanController::curveTakes(int fan, const Fan& keys, uint64_t owner,
                               const std::string& profile) {
    auto it = held_.find(fan);
    if (it == held_.end()) {
        HeldSetting setting;
        setting.fan = keys;
        it = held_.emplace(fan, setting).first;
    } else if (it->second.returning) {
        return;  // tried again at each look until a step engages it
    }
    HeldSetting& setting = it->second;
    setting.curve = true;
    setting.owner = owner;
    setting.profile = profile;
}

bool FanController::holdsSettings() const {
    return std::any_of(held_.begin(), held_.end(), [](const auto& entry) {
        return !entry.second.curve && !entry.second.returning;
    });
}

std::vector<int> FanController::pending() const {
    std::vector<int> fans;
    for (const auto& [fan, setting] : held_) {
        if (setting.pending && !setting.curve && !setting.returning && !setting.guarded) {
            fans.push_back(fan);
        }
    }
    return fans;
}

std::set<int> FanController::returning() const {
    std::set<int> fans;
    for (const auto& [fan, setting] : held_) {
        if (setting.returning) {
            fans.insert(fan);
        }
    }
    return fans;
}

std::vector<int> FanController::guard() {
    std::vector<int> fans;
    for (auto& [fan, setting] : held_) {
        const bool full = !setting.request.rpm && setting.request.percent.value_or(0) >= 100;
        if (!setting.guarded && !setting.returning && !full) {
            setting.guarded = true;
            fans.push_back(fan);
        }
    }
    return fans;
}

std::vector<int> FanController::unguard() {
    std::vector<int> fans;
    for (auto& [fan, setting] : held_) {
        if (setting.guarded) {
            setting.guarded = false;
            fans.push_back(fan);
        }
    }
    return fans;
}

std::string heldReply(const std::map<int, HeldSetting>& held, const std::set<int>& notFollowing,
                      std::string_view guard) {
    std::string reply =
        std::string(protocol_messages::kOkPrefix) + "held=" + std::to_string(held.size());
    for (const auto& [fan, setting] : held) {
        reply += " | fan" + std::to_string(fan) + ": setting=";
        if (setting.returning) {
            reply += protocol_messages::kReturningSetting;
        } else if (setting.curve) {
            reply += protocol_messages::kCurveSetting;
        } else if (setting.request.rpm) {
            reply += shortestDecimal(*setting.request.rpm) + "rpm";
        } else {
            // The share the fan was driven to, as the set's reply shows it.
            reply += shortestDecimal(clampedShare(setting.request.percent.value_or(0))) + "%";
        }
        reply += " reasserted=" + std::to_string(setting.reasserts);
        reply += std::string(protocol_messages::kOwnerField) + ownerName(setting);
        if (notFollowing.count(fan) != 0) {
            reply += protocol_messages::kNotFollowing;
        }
        if (setting.guarded) {
            reply += std::string(protocol_messages::kGuardField) + std::string(guard);
        }
        if (setting.pending && !setting.curve && !setting.returning) {
            reply += protocol_messages::kNotApplied;
        }
    }
    return reply;
}

}  // namespace fanhelper
