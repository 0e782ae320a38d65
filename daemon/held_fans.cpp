#include "daemon/held_fans.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "daemon/server/request_parsing.h"
#include "daemon/server/server_messages.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/manual_mode.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/shared_words.h"
#include "platform/system_error.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

constexpr const char* kPidField = "pid";
constexpr const char* kFansField = "fans";
constexpr const char* kUnlockField = "ftst";
constexpr const char* kEveryFan = "all";
/// How long a hand-back of the held fans looks again for an SMC that did not
/// open or a held fan that discovery did not find.
constexpr double kLookAgainFor = 2;

/// What a record says. Whatever cannot be read stands for every fan with
/// Ftst written: returning a fan that is automatic already costs nothing,
/// leaving one manual is the fault the record exists against.
struct Record {
    std::optional<int32_t> pid;
    bool everyFan = true;
    std::set<int> fans;
    bool unlockWritten = true;
};

std::optional<std::set<int>> parseFanList(const std::string& text) {
    std::set<int> fans;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::optional<int> fan =
            parseFanIndex(std::string_view(text).substr(start, comma - start));
        if (!fan) {
            return std::nullopt;
        }
        fans.insert(*fan);
        if (comma == std::string::npos) {
            return fans;
        }
        start = comma + 1;
    }
}

Record parseRecord(const std::string& text) {
    Record record;
    const std::vector<std::string> words = tokenize(text);
    if (words.size() < 2 || words[0] != kPidField) {
        return record;
    }
    record.pid = parseInt32(words[1]);
    if (words.size() != 6 || words[2] != kFansField || words[4] != kUnlockField ||
        (words[5] != "0" && words[5] != "1")) {
        return record;
    }
    if (words[3] != kEveryFan) {
        std::optional<std::set<int>> fans = parseFanList(words[3]);
        if (!fans) {
            return record;
        }
        record.everyFan = false;
        record.fans = std::move(*fans);
    }
    record.unlockWritten = words[5] == "1";
    return record;
}

// A holder is gone when its pid names no process, or names this one (a
// restart that was given the pid of the daemon before it).
bool holderGone(const std::optional<int32_t>& pid) {
    if (!pid || *pid < 2 || *pid == getpid()) {
        return true;
    }
    return kill(*pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

HeldFans::HeldFans(std::string recordPath, Log log)
    : recordPath_(std::move(recordPath)), log_(std::move(log)) {}

std::string HeldFans::recordPathBeside(const std::string& statePath) {
    return statePath.empty() ? std::string() : statePath + ".fans";
}

size_t HeldFans::adoptLeftover(const SmcOpener& openSmc) {
    if (recordPath_.empty()) {
        return 0;
    }
    const Result<std::optional<std::string>, SystemError> text =
        readTrustedFileIfAny(recordPath_, geteuid());
    if (text && !text.value()) {
        return 0;
    }
    // A record that is there but cannot be read stands for every fan, as one
    // that cannot be parsed does: the daemon that wrote it may have left any
    // of them manual.
    if (!text) {
        log_(server_messages::heldFansRecordUnreadable(text.error().text()));
    }
    // Whoever wrote it, its fans are this daemon's to hand back from now on:
    // a holder that looks alive may be a pid given to another program, or a
    // daemon killed but not yet reaped.
    const Record record = text ? parseRecord(*text.value()) : Record{};
    merge(record.everyFan, record.fans, record.unlockWritten);
    // Rewritten at once: the record names this daemon.
    save();
    if (!holderGone(record.pid)) {
        return record.everyFan ? 0 : record.fans.size();
    }
    const HandBackResult result = release(openSmc, commandHandBack(now()));
    return record.everyFan ? result.returned.size() + result.notReturned.size()
                           : record.fans.size();
}

void HeldFans::engaging(int fan) {
    // The record matters most before a write that may leave a fan manual: one
    // that is behind is tried again here, even when nothing changes.
    if (hold(fan, false) || recordBehind_) {
        save();
    }
}

void HeldFans::unlocking(int fan) {
    if (hold(fan, true)) {
        save();
    }
}

void HeldFans::engaged(int fan) {
    if (hold(fan, false)) {
        save();
    }
}

void HeldFans::returned(int fan) {
    notReturned_.erase(fan);
    if (fans_.erase(fan) > 0 || recordBehind_) {
        save();
    }
}

void HeldFans::returnedAll() {
    // AUTO releases Ftst after the last fan.
    unlockWritten_ = false;
    if (holding() || recordBehind_) {
        everyFan_ = false;
        fans_.clear();
        save();
    }
}

void HeldFans::letGo(int fan) {
    returned(fan);
}

void HeldFans::releaseUnlockWhenIdle(SMC& smc, const std::vector<Fan>& fans) {
    if (holding() || !unlockWritten_ || anyManual(smc, fans)) {
        return;
    }
    clearFtstIfHeld(smc);
    unlockWritten_ = false;
    save();
}

bool HeldFans::hold(int fan, bool unlock) {
    const bool added = fans_.insert(fan).second;
    const bool unlockAdded = unlock && !unlockWritten_;
    unlockWritten_ = unlockWritten_ || unlock;
    return added || unlockAdded;
}

void HeldFans::merge(bool everyFan, const std::set<int>& fans, bool unlockWritten) {
    everyFan_ = everyFan_ || everyFan;
    fans_.insert(fans.begin(), fans.end());
    unlockWritten_ = unlockWritten_ || unlockWritten;
}

HandBackPlan HeldFans::planFor(HandBackPlan plan, const std::set<int>& fans,
                               bool ownUnlockOnly) const {
    const bool nothingElseHeld =
        !everyFan_ && std::includes(fans.begin(), fans.end(), fans_.begin(), fans_.end());
    plan.mayReleaseUnlock = nothingElseHeld && (unlockWritten_ || !ownUnlockOnly);
    plan.earlier.merge(modeWrites_);
    return plan;
}

void HeldFans::handedBack(const HandBackResult& result) {
    modeWrites_.merge(result.writes);
    bool changed = recordBehind_;
    for (int fan : result.returned) {
        changed = fans_.erase(fan) > 0 || changed;
        notReturned_.erase(fan);
    }
    for (const FanNotReturned& fan : result.notReturned) {
        changed = fans_.insert(fan.fan).second || changed;
        // Once per fan until it comes back: it is tried again and again.
        if (notReturned_.insert(fan.fan).second) {
            log_(server_messages::fanNotReturned(fan.fan, fan.reason));
        }
    }
    if (result.unlockReleased && unlockWritten_) {
        unlockWritten_ = false;
        changed = true;
    } else if ((result.unlockLeftHeld || (result.unlockWritten && !result.unlockReleased)) &&
               !unlockWritten_) {
        // Its release failed, or its unlock wrote Ftst for a fan that is
        // still manual: the daemon's to release later.
        unlockWritten_ = true;
        changed = true;
    }
    if (changed) {
        save();
    }
}

HandBackResult HeldFans::release(const SmcOpener& openSmc, const HandBackPlan& plan) {
    HandBackResult result;
    if (!holding() && !unlockWritten_) {
        return result;
    }
    // One failed exchange may hide the SMC or a held fan from discovery, or
    // give a fan the keys of another route: the fans are taken once two
    // discoveries in a row agree and find every held fan, looked for again
    // for a moment before what is missing counts as gone.
    std::shared_ptr<SMC> smc;
    std::vector<Fan> fans;
    std::optional<std::vector<Fan>> previous;
    const double lookUntil = std::min(plan.deadline, now() + kLookAgainFor);
    for (int round = 1;; ++round) {
        smc = openSmc ? openSmc() : nullptr;
        if (smc) {
            fans = discoverFans(*smc);
        }
        const bool allFound =
            smc && (everyFan_ ? !fans.empty()
                              : std::all_of(fans_.begin(), fans_.end(),
                                            [&](int fan) { return findFan(fans, fan); }));
        if (allFound && previous == fans) {
            break;
        }
        previous = smc ? std::optional(fans) : std::nullopt;
        if (allFound && smc) {
            continue;  // once more at once, to compare
        }
        const double pause = handBackRetryPause(round);
        if (now() + pause >= lookUntil) {
            break;
        }
        sleepFor(pause);
    }
    if (!smc) {
        for (int fan : fans_) {
            result.notReturned.push_back(
                FanNotReturned{fan, shared_words::kSmcUnavailable.data(),
                               std::string(shared_words::kSmcUnavailable)});
        }
        return result;
    }
    if (everyFan_) {
        for (const Fan& fan : fans) {
            fans_.insert(fan.index);
        }
        everyFan_ = false;
    }
    std::vector<Fan> held;
    std::set<int> gone;
    for (int fan : fans_) {
        // A fan the machine no longer has cannot be returned, nor held.
        if (const Fan* found = findFan(fans, fan)) {
            held.push_back(*found);
        } else {
            gone.insert(fan);
        }
    }
    for (int fan : gone) {
        fans_.erase(fan);
    }
    // A fan still manual, the daemon's or the command line's, may hold its
    // mode only while unlocked; an Ftst someone else wrote is theirs.
    HandBackPlan mine = plan;
    mine.mayReleaseUnlock = unlockWritten_;
    mine.earlier.merge(modeWrites_);
    result = handBack(*smc, fans, held, mine);
    // Each fan still manual is in the log of this hand-back, even one an
    // earlier hand-back logged.
    notReturned_.clear();
    handedBack(result);
    save();
    return result;
}

void HeldFans::save() {
    if (recordPath_.empty()) {
        return;
    }
    // A record this daemon did not write (another daemon on the same state
    // file wrote it since) is not thrown away: its fans join these.
    if (const std::optional<std::string> there = readTrustedFile(recordPath_, geteuid())) {
        const Record record = parseRecord(*there);
        if (!record.pid || *record.pid != getpid()) {
            merge(record.everyFan, record.fans, record.unlockWritten);
        }
    }
    std::optional<SystemError> failure;
    if (!holding()) {
        if (unlink(recordPath_.c_str()) != 0 && errno != ENOENT) {
            failure = lastSystemError("unlink", recordPath_);
        }
    } else {
        std::string list;
        for (int fan : fans_) {
            list += (list.empty() ? "" : ",") + std::to_string(fan);
        }
        const std::string line = std::string(kPidField) + " " + std::to_string(getpid()) + " " +
                                 kFansField + " " + (everyFan_ ? kEveryFan : list) + " " +
                                 kUnlockField + " " + (unlockWritten_ ? "1" : "0") + "\n";
        Result<void, SystemError> written =
            writeFileAtomically(recordPath_, line, 0600, geteuid(), getegid());
        if (!written) {
            failure = written.error();
        }
    }
    // The fans did what was asked: a record that could not follow them is
    // logged, and written again at the next change.
    recordBehind_ = failure.has_value();
    if (failure) {
        log_(server_messages::heldFansRecordFailed(failure->text()));
    }
}

}  // namespace fanhelper
