#include "fans/hand_back.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "fans/fan_keys.h"
#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/fan_timing.h"
#include "fans/manual_mode.h"
#include "fans/mode_access.h"
#include "fans/mode_switch.h"
#include "platform/clock.h"

namespace fanhelper {
namespace {

namespace keys = fan_keys;
namespace modes = fan_modes;
namespace timing = fan_timing;
namespace messages = fan_messages;

// The texts of a return, as AUTO and AUTOFAN have always answered them. A
// refused plain write goes on to the unlock even for lack of privilege. A
// fan whose thermal manager takes it back into its own mode 3 when 0 is
// written has returned as well.
constexpr ModeSwitch kToAutomatic{
    modes::kAutomaticMode,
    modes::isAutomaticMode,
    timing::kAutoUnlockAttempts,
    nullptr,
    [](const Fan& fan, const std::string& detail) {
        return messages::autoWriteFailed(fan.index, detail);
    },
    [](const Fan& fan, const std::string& detail) {
        return messages::autoUnlockFailed(fan.index, detail);
    },
    [](const Fan& fan, const std::string&) {
        return messages::thermalManagerRejectedAuto(fan.index);
    },
    /*stopsOnRequest=*/false,
};

/// One fan still to return, and what its last attempt found.
struct Pending {
    Fan fan;
    std::string failure;
    /// A later attempt may still help.
    bool worthRetrying = true;
    /// An attempt went on to the unlock, which writes Ftst.
    bool unlocked = false;
};

// A reading of automatic (or system) is the fan back only once no manual
// write of it can still show: until then it may be the value from before.
std::function<bool(double)> backReading(const ModeWrites& writes, const Fan& fan) {
    return [&writes, index = fan.index](double mode) {
        return modes::isAutomaticMode(mode) && !writes.manualStillToShow(index, now());
    };
}

bool readsReturned(SMC& smc, const Fan& fan, const ModeWrites& writes) {
    auto mode = readMode(smc, fan);
    return mode && backReading(writes, fan)(*mode);
}

// A plain write of 0 for every fan of each group at once, then one wait for
// all of them, cut at the deadline. True for each fan that reads back.
void plainAttempt(SMC& smc, std::vector<Pending*>& fans, double deadline, ModeWrites& writes,
                  std::vector<bool>& back) {
    std::vector<Fan> list;
    for (const Pending* pending : fans) {
        list.push_back(pending->fan);
    }
    for (const std::vector<Fan>& group : groupsByModeKey(list)) {
        auto written = writeModes(smc, group, modes::kAutomaticMode);
        if (written.ok()) {
            writes.accepted(group, modes::kAutomaticMode, now());
        }
        for (Pending* pending : fans) {
            if (std::any_of(group.begin(), group.end(),
                            [&](const Fan& f) { return f.index == pending->fan.index; })) {
                if (pending->failure.empty()) {
                    pending->failure =
                        messages::autoWriteFailed(pending->fan.index, describe(written));
                }
                pending->worthRetrying =
                    written.ok() || handBackWorthRetrying(written.error().kind);
            }
        }
    }
    const double waitUntil = std::min(now() + timing::kPlainModeWait, deadline);
    back.assign(fans.size(), false);
    for (size_t i = 0; i < fans.size(); ++i) {
        back[i] = waitForMode(smc, fans[i]->fan, backReading(writes, fans[i]->fan),
                              std::max(0.0, waitUntil - now()));
    }
}

// The plain write and, when it does not take, the unlock, as AUTO returns a
// fan. A fan the system holds in mode 3 is under automatic control already:
// a written 0 cannot settle at 0 there and would only send the return on to
// the unlock, so it is left alone.
bool fullAttempt(SMC& smc, Pending& pending, ModeWrites& writes) {
    const Fan& fan = pending.fan;
    const std::function<bool(double)> back = backReading(writes, fan);
    if (auto mode = readMode(smc, fan); mode && modes::isSystemMode(*mode) && back(*mode)) {
        return true;
    }
    auto plain = writeMode(smc, fan, modes::kAutomaticMode);
    if (plain.ok()) {
        writes.accepted({fan}, modes::kAutomaticMode, now());
    }
    pending.worthRetrying = plain.ok() || handBackWorthRetrying(plain.error().kind);
    if (plain.ok() && waitForMode(smc, fan, back, timing::kPlainModeWait)) {
        return true;
    }
    pending.unlocked = true;
    // It succeeds only on a reading after a write of 0 it made, which takes
    // the place of any earlier manual write.
    auto unlocked = switchModeByUnlock(smc, fan, kToAutomatic, describe(plain), writes);
    if (unlocked.ok()) {
        return true;
    }
    if (pending.failure.empty()) {
        pending.failure = unlocked.error().message;
    }
    return false;
}

// One try of Ftst back to 0 when it reads held (its write tried as every
// write is). Nothing when it reads clear or the machine has no Ftst; the
// failure, in one word, otherwise.
std::optional<std::string> releaseUnlockOnce(SMC& smc) {
    const std::optional<double> held = smc.readNumber(keys::kUnlockKey);
    if (held && !(*held > modes::kUnlockHeldAbove)) {
        return std::nullopt;
    }
    if (!held) {
        auto info = smc.info(keys::kUnlockKey);
        if (!info.ok() && info.error().kind == SMCError::Kind::keyNotFound) {
            return std::nullopt;
        }
        return info.ok() ? std::string(messages::kUnlockReadFailed) : info.error().description();
    }
    auto written = writeWithRetry(smc, keys::kUnlockKey, 0, timing::kReleaseAttempts);
    if (written.ok()) {
        return std::nullopt;
    }
    return describe(written);
}

}  // namespace

HandBackPlan commandHandBack(double start) {
    return HandBackPlan{HandBackRoute::withUnlock, start + timing::kCommandHandBackBudget, true};
}

HandBackPlan rollbackHandBack(double start) {
    return HandBackPlan{HandBackRoute::plainOnly, start + timing::kRollbackHandBackBudget, true};
}

HandBackPlan retryHandBack(double start) {
    return HandBackPlan{HandBackRoute::plainOnly, start + timing::kRollbackHandBackBudget, true};
}

HandBackPlan sleepHandBack(double notice) {
    return HandBackPlan{HandBackRoute::plainOnly, notice + timing::kSleepHandBackBudget, true};
}

HandBackPlan stopHandBack(double requested) {
    return HandBackPlan{HandBackRoute::withUnlock, requested + timing::kStopHandBackBudget, true};
}

std::string HandBackResult::notReturnedList() const {
    std::string list;
    for (const FanNotReturned& fan : notReturned) {
        list += (list.empty() ? "" : ",") + std::to_string(fan.fan);
    }
    return list;
}

double handBackRetryPause(int round) {
    double pause = timing::kHandBackFirstPause;
    for (int i = 1; i < round && pause < timing::kHandBackLongestPause; ++i) {
        pause *= 2;
    }
    return std::min(pause, timing::kHandBackLongestPause);
}

bool handBackMayUnlock(HandBackRoute route, bool firstAttempt, double timeLeft) {
    if (route != HandBackRoute::withUnlock) {
        return false;
    }
    return firstAttempt || timeLeft >= timing::kUnlockedSwitchTime;
}

bool handBackWorthRetrying(SMCError::Kind kind) {
    // A key the system withholds even from root stays withheld.
    return kind != SMCError::Kind::keyNotFound && kind != SMCError::Kind::notPrivileged &&
           kind != SMCError::Kind::refused;
}

std::string handBackReason(const std::string& failure) {
    constexpr std::string_view kDetail = "detail=";
    if (const size_t at = failure.rfind(kDetail); at != std::string::npos) {
        const size_t start = at + kDetail.size();
        return failure.substr(start, failure.find(' ', start) - start);
    }
    return failure.substr(0, failure.find(' '));
}

HandBackResult handBack(SMC& smc, const std::vector<Fan>& machineFans, const std::vector<Fan>& fans,
                        const HandBackPlan& plan) {
    std::vector<Pending> pending;
    std::set<int> seen;
    for (const Fan& fan : fans) {
        if (seen.insert(fan.index).second) {
            pending.push_back(Pending{fan, {}, true, false});
        }
    }
    // The caller's writes, then the hand-back's own as they are accepted.
    ModeWrites writes = plan.earlier;
    std::set<int> back;
    bool unlockReleased = false;
    std::optional<std::string> unlockFailure;
    for (int round = 0;; ++round) {
        std::vector<Pending*> plain;
        for (Pending& fan : pending) {
            if (back.count(fan.fan.index) > 0 || !fan.worthRetrying) {
                continue;
            }
            if (round > 0 && readsReturned(smc, fan.fan, writes)) {
                // A write of an earlier round showed late.
                back.insert(fan.fan.index);
            } else if (handBackMayUnlock(plan.route, round == 0, plan.deadline - now())) {
                if (fullAttempt(smc, fan, writes)) {
                    back.insert(fan.fan.index);
                }
            } else {
                plain.push_back(&fan);
            }
        }
        if (!plain.empty()) {
            std::vector<bool> settled;
            plainAttempt(smc, plain, plan.deadline, writes, settled);
            for (size_t i = 0; i < plain.size(); ++i) {
                if (settled[i]) {
                    back.insert(plain[i]->fan.index);
                }
            }
        }
        const bool fansLeft = std::any_of(pending.begin(), pending.end(), [&](const Pending& fan) {
            return back.count(fan.fan.index) == 0 && fan.worthRetrying;
        });
        // Once every fan is back, Ftst: a release missed leaves the machine
        // unlocked, so it is tried again as a fan is.
        if (!fansLeft && back.size() == pending.size() && plan.mayReleaseUnlock &&
            !anyManual(smc, machineFans)) {
            unlockFailure = releaseUnlockOnce(smc);
            unlockReleased = !unlockFailure;
        }
        const bool retry = fansLeft || unlockFailure;
        const double pause = handBackRetryPause(round + 1);
        if (!retry || now() + pause >= plan.deadline) {
            break;
        }
        sleepFor(pause);
    }

    HandBackResult result;
    for (const Pending& fan : pending) {
        if (back.count(fan.fan.index) > 0) {
            result.returned.push_back(fan.fan.index);
        } else {
            result.notReturned.push_back(
                FanNotReturned{fan.fan.index, fan.failure, handBackReason(fan.failure)});
        }
    }
    // A fan still manual, whoever set it, may hold its mode only while
    // unlocked: Ftst is tried only once none reads so.
    result.unlockReleased = unlockReleased;
    result.writes = writes;
    result.unlockWritten = std::any_of(pending.begin(), pending.end(),
                                       [](const Pending& fan) { return fan.unlocked; });
    if (unlockFailure) {
        result.unlockLeftHeld = handBackReason(*unlockFailure);
    }
    return result;
}

}  // namespace fanhelper
