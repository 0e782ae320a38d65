// The daemon's profiles: the PROFILE words against its store and file,
// applying a profile (at a request, at start, on a change of power source),
// and what the other commands and a session's end do to the active one.
// A profile's settings are held like any other (the controller's
// HeldSetting, owned by the profile), so sleep, wake, re-assert and the
// guard treat them alike.
#include <algorithm>
#include <ctime>

#include "daemon/profiles/profile_file.h"
#include "daemon/profiles/profile_messages.h"
#include "daemon/profiles/profile_plan.h"
#include "daemon/server/server_messages.h"
#include "daemon/service/daemon_service.h"
#include "fans/fan_choice.h"
#include "fans/fan_power.h"
#include "history/history_event.h"
#include "platform/clock.h"
#include "platform/print_error.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {
namespace {

namespace messages = profile_messages;

bool isErrorReply(const std::string& reply) {
    return reply.rfind(protocol_messages::kErrorPrefix, 0) == 0;
}

bool belowFull(const SetRequest& set) {
    return set.rpm || set.percent.value_or(0) < 100;
}

std::string listReply(const ProfileStore& store) {
    std::string reply =
        messages::listed(store.profiles.size(), nameOrNone(store.active), nameOrNone(store.boot),
                         nameOrNone(store.ac), nameOrNone(store.battery));
    for (const auto& [name, profile] : store.profiles) {
        reply += messages::listedProfile(name, describeFans(profile));
    }
    return reply;
}

}  // namespace

void DaemonService::keepProfiles(const std::string& path) {
    profilesPath_ = path;
    LoadedProfiles loaded = loadProfiles(path, std::time(nullptr));
    if (loaded.problem) {
        printDiagnostic(*loaded.problem);
    }
    profiles_ = std::move(loaded.store);
    // The record of a daemon that died has been handed back before this.
    if (profiles_.boot) {
        const auto reply = applyProfile(*profiles_.boot, 0, messages::kCauseBoot);
        if (reply && isErrorReply(*reply)) {
            printDiagnostic(
                messages::profileNotApplied(*profiles_.boot, messages::kCauseBoot, *reply));
        }
    }
}

std::optional<std::string> DaemonService::profileRequest(ConnectionId id,
                                                         const ProfileRequest& request) {
    using Kind = ProfileRequest::Kind;
    const std::string& name = request.name;
    if (request.kind == Kind::list) {
        return listReply(profiles_);
    }
    if (request.kind == Kind::save) {
        return saveCurrentAs(name);
    }
    if (request.kind == Kind::set) {
        ProfileStore next = profiles_;
        if (!next.find(name) && next.profiles.size() >= kMostProfiles) {
            return std::string(messages::kTooMany);
        }
        Profile& profile = next.profiles[name];
        for (const auto& [fan, setting] : request.settings) {
            profile.fans[fan] = setting;
        }
        const std::string reply = messages::shown(name, describeFans(profile));
        if (auto refused = commitProfiles(std::move(next))) {
            return refused;
        }
        return reply;
    }
    if (request.kind == Kind::power) {
        ProfileStore next = profiles_;
        for (auto [given, field] :
             {std::pair{&request.ac, &next.ac}, std::pair{&request.battery, &next.battery}}) {
            if (!*given) {
                continue;
            }
            if (**given && !next.find(***given)) {
                return messages::noSuchProfile(***given);
            }
            *field = **given;
        }
        const std::string reply = messages::power(nameOrNone(next.ac), nameOrNone(next.battery));
        if (auto refused = commitProfiles(std::move(next))) {
            return refused;
        }
        return reply;
    }
    if (request.kind == Kind::boot && name.empty()) {
        ProfileStore next = profiles_;
        next.boot.reset();
        if (auto refused = commitProfiles(std::move(next))) {
            return refused;
        }
        return messages::boot(nameOrNone(std::nullopt));
    }
    const Profile* profile = profiles_.find(name);
    if (!profile) {
        return messages::noSuchProfile(name);
    }
    switch (request.kind) {
        case Kind::use:
            return applyProfile(name, id, messages::kCauseRequest);
        case Kind::show:
            return messages::shown(name, describeFans(*profile));
        case Kind::remove: {
            if (auto as = profiles_.namedAs(name)) {
                return messages::inUse(name, *as);
            }
            ProfileStore next = profiles_;
            next.profiles.erase(name);
            if (auto refused = commitProfiles(std::move(next))) {
                return refused;
            }
            if (profiles_.active == name) {
                endActiveProfile();
            }
            return messages::deleted(name);
        }
        case Kind::boot: {
            ProfileStore next = profiles_;
            next.boot = name;
            if (auto refused = commitProfiles(std::move(next))) {
                return refused;
            }
            return messages::boot(name);
        }
        default:
            break;
    }
    return std::string(messages::kInvalidRequest);
}

// What the daemon holds now, fan by fan: a curve's, a share's or a speed's;
// a fan not held (or one being returned) is saved as automatic.
std::optional<std::string> DaemonService::saveCurrentAs(const std::string& name) {
    std::shared_ptr<SMC> smc = keptSmc_.connection();
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    const std::vector<Fan> fans = keptSmc_.fans(*smc);
    ProfileStore next = profiles_;
    if (!next.find(name) && next.profiles.size() >= kMostProfiles) {
        return std::string(messages::kTooMany);
    }
    Profile profile;
    for (const Fan& fan : fans) {
        ProfileSetting setting;
        auto curve = curves_.find(fan.index);
        auto held = controller_.held().find(fan.index);
        if (curve != curves_.end()) {
            setting.kind = ProfileSetting::Kind::curve;
            setting.curve = curve->second.curve;
        } else if (held != controller_.held().end() && !held->second.returning) {
            const SetRequest& set = held->second.request;
            setting.kind = set.rpm ? ProfileSetting::Kind::rpm : ProfileSetting::Kind::share;
            setting.value = set.rpm ? *set.rpm : clampedShare(set.percent.value_or(0));
        }
        profile.fans[fan.index] = setting;
    }
    next.profiles[name] = std::move(profile);
    if (auto refused = commitProfiles(std::move(next))) {
        return refused;
    }
    return messages::saved(name, fans.size());
}

// The store changes only once the file holds the change: a failed write
// leaves both as they were.
std::optional<std::string> DaemonService::commitProfiles(ProfileStore next) {
    next.active = profiles_.active;
    if (!profilesPath_.empty()) {
        if (auto saved = saveProfiles(profilesPath_, next); !saved) {
            printDiagnostic(messages::fileNotSaved(saved.error().text()));
            return std::string(messages::kNotSaved);
        }
    }
    profiles_ = std::move(next);
    return std::nullopt;
}

std::vector<std::string> DaemonService::sensorKeyNames(SMC& smc) {
    std::vector<std::string> names;
    if (auto keys = sensorKeys_.keys(smc)) {
        for (const SensorKey& key : keys.value()) {
            names.push_back(key.key);
        }
    }
    return names;
}

// The one place a profile is applied, whatever asked for it: its curves
// start at once, its shares, speeds and automatic fans are one fan job, and
// it becomes the active profile. Nothing when the reply comes with the job's
// end.
std::optional<std::string> DaemonService::applyProfile(const std::string& name,
                                                       ConnectionId requester,
                                                       std::string_view cause) {
    const Profile* profile = profiles_.find(name);
    if (!profile) {
        return messages::noSuchProfile(name);
    }
    std::shared_ptr<SMC> smc = keptSmc_.connection();
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    const std::vector<Fan> fans = keptSmc_.fans(*smc);
    if (auto refused = refuseFanChoice(fans, std::nullopt)) {
        return std::string(protocol_messages::kErrorPrefix) + refused->message;
    }
    const ProfilePlan plan = planProfile(*profile, fans, sensorKeyNames(*smc));
    if (guard_.engaged() && std::any_of(plan.sets.begin(), plan.sets.end(), belowFull)) {
        return std::string(server_messages::kGuarded);
    }
    const std::set<int> covered = plan.fans();
    endCurves(covered);
    for (const FanJob& dropped : controller_.supersede(covered)) {
        if (dropped.origin == JobOrigin::client) {
            loop_.reply(dropped.requester, protocol_messages::kSuperseded);
        }
    }
    if (profiles_.active && *profiles_.active != name) {
        endActiveProfile();
    }
    profiles_.active = name;
    profileLetGo_.clear();
    curveFans_ = fans;
    for (const auto& [fan, curve] : plan.curves) {
        followProfileCurve(fan, curve, name);
    }
    const std::string skipped = plan.skippedList();
    printDiagnostic(messages::profileApplied(name, cause, plan.applied(), skipped));
    recordEvent(history_events::profile(
        name, plan.applied(), cause == messages::kCauseRequest ? messages::kWhyUse : cause));
    const std::string reply = messages::applied(name, plan.applied(), skipped);
    if (plan.sets.empty() && plan.automatic.empty()) {
        return reply;
    }
    FanJob job;
    job.origin = JobOrigin::client;
    job.requester = requester;
    job.profile = name;
    job.command.kind = FanCommand::Kind::profile;
    job.command.sets = plan.sets;
    job.command.released = plan.automatic;
    job.command.fans = fans;
    job.command.appliedReply = reply;
    for (const FanJob& dropped : controller_.submit(std::move(job))) {
        if (dropped.origin == JobOrigin::client) {
            loop_.reply(dropped.requester, protocol_messages::kSuperseded);
        }
    }
    startNextFanJob();
    return std::nullopt;
}

void DaemonService::followProfileCurve(int fan, const Curve& curve, const std::string& name) {
    CurveFollowing following;
    following.curve = curve;
    following.profile = name;
    curves_[fan] = std::move(following);
    holdForCurve(fan);
    if (!curveTimer_) {
        scheduleCurveTick(now());
    }
}

// The active profile ends: what it holds stays, as a request's would.
void DaemonService::endActiveProfile() {
    if (!profiles_.active) {
        return;
    }
    controller_.profileEnded(*profiles_.active);
    for (auto& [fan, following] : curves_) {
        if (following.profile == *profiles_.active) {
            following.profile.clear();
        }
    }
    profiles_.active.reset();
    profileLetGo_.clear();
}

// AUTO ends the active profile; AUTOFAN hands its fan to the system until the
// profile is applied again.
void DaemonService::profileCommandArrived(const FanCommand& command) {
    if (command.kind == FanCommand::Kind::automatic) {
        endActiveProfile();
    } else if (command.kind == FanCommand::Kind::automaticFan && profiles_.active) {
        profileLetGo_.insert(command.fan);
    }
}

// A session that ended returns the fans it owned to the active profile:
// those the profile sets are set (or, while the system has them, handed
// over for the wake or the guard's end to apply), those it follows with a
// curve are the curve's, the rest go back to the system.
void DaemonService::returnToActiveProfile(FanJob& job) {
    const Profile* profile = profiles_.active ? profiles_.find(*profiles_.active) : nullptr;
    if (!profile) {
        return;
    }
    const std::string& name = *profiles_.active;
    std::set<int> theirs;
    for (int fan : job.command.released) {
        if (profileLetGo_.count(fan) == 0) {
            theirs.insert(fan);
        }
    }
    std::vector<std::string> keys;
    if (std::shared_ptr<SMC> smc = keptSmc_.connection()) {
        keys = sensorKeyNames(*smc);
    }
    const ProfilePlan plan = planProfile(*profile, job.command.fans, keys, theirs);
    for (const SetRequest& set : plan.sets) {
        const int fan = set.fan.value_or(0);
        job.command.released.erase(fan);
        auto held = controller_.held().find(fan);
        if (powerState_.withSystem() ||
            (held != controller_.held().end() && held->second.guarded)) {
            controller_.handOver(fan, set, name);
        } else {
            job.command.sets.push_back(set);
        }
    }
    if (!plan.curves.empty()) {
        curveFans_ = job.command.fans;
    }
    for (const auto& [fan, curve] : plan.curves) {
        job.command.released.erase(fan);
        controller_.handOver(fan, std::nullopt, name);
        followProfileCurve(fan, curve, name);
    }
    if (!job.command.sets.empty()) {
        job.command.kind = FanCommand::Kind::profile;
        job.profile = name;
    }
}

// A profile applied from a session is the profile's, not the session's
// lease: it still runs when that session ends before it could, its reply
// going nowhere.
void DaemonService::keepProfileJob(FanJob job) {
    if (job.command.kind == FanCommand::Kind::profile) {
        job.requester = 0;
        controller_.enqueue(std::move(job));
    }
}

// A profile's job that a sleep cuts or drops is answered as any fan command
// is (interrupted by sleep), and the profile is applied after the wake: a
// profile is kept through sleep as any setting is.
void DaemonService::profilesAtSleep() {
    const auto isProfileJob = [](const FanJob& job) {
        return job.command.kind == FanCommand::Kind::profile && job.origin == JobOrigin::client;
    };
    if (running_ && isProfileJob(*running_)) {
        profileAfterWake_ = {running_->profile, std::string(messages::kCauseWake)};
    }
    for (const FanJob& waiting : controller_.waitingJobs()) {
        if (isProfileJob(waiting)) {
            profileAfterWake_ = {waiting.profile, std::string(messages::kCauseWake)};
        }
    }
}

void DaemonService::profileAfterWake() {
    if (!profileAfterWake_ || stopping_) {
        return;
    }
    const auto [name, cause] = *profileAfterWake_;
    profileAfterWake_.reset();
    const auto reply = applyProfile(name, 0, cause);
    if (reply && isErrorReply(*reply)) {
        printDiagnostic(messages::profileNotApplied(name, cause, *reply));
    }
}

void DaemonService::powerSourceChanged(PowerEvent event) {
    const bool ac = event == PowerEvent::onAcPower;
    const std::optional<std::string> name = ac ? profiles_.ac : profiles_.battery;
    if (!name || stopping_) {
        return;
    }
    const std::string_view cause = ac ? messages::kCauseAc : messages::kCauseBattery;
    if (powerState_.phase() == PowerPhase::sleeping) {
        // Nothing is set while the system has the fans for the sleep.
        profileAfterWake_ = {*name, std::string(cause)};
        return;
    }
    const auto reply = applyProfile(*name, 0, cause);
    if (reply && isErrorReply(*reply)) {
        printDiagnostic(messages::profileNotApplied(*name, cause, *reply));
    }
}

}  // namespace fanhelper
