#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fans/fan.h"
#include "fans/hand_back.h"
#include "fans/mode_writes.h"
#include "smc/smc.h"

#include "daemon/worker/smc_opener.h"
#include "platform/print_error.h"

namespace fanhelper {

/// The fans this daemon holds in manual mode, and whether its own fan
/// commands wrote Ftst on the way. A SET, SETFAN or SETRPM adds each fan as
/// its engagement begins (a fan its rollback hands back is not held), an AUTO
/// answered "OK" clears all, an AUTOFAN answered "OK" removes its fan. While
/// any fan is held, a record beside the performance state file names them,
/// so that a daemon started after one that died (SIGKILL, a crash) hands them
/// back. Each change is in the record before the write it is made for: the
/// record names every fan that may be manual, and perhaps one that never
/// became so. Fans set by the command line are not the daemon's: no record
/// names them.
///
/// The record is one line, "pid <pid> fans <list> ftst <0|1>": the list is
/// the held indices joined by commas, or "all"; ftst is 1 when the daemon's
/// commands wrote Ftst. A line of "pid <pid>" alone, as earlier builds wrote
/// it, any line that cannot be parsed, and a record there that cannot be
/// read at all (any error but "no such file", which is logged), stand for
/// every fan with Ftst written, which is how those builds handed fans back. A record that names
/// another process, found at start or when the record is next written (a
/// second daemon on the same state file, a pid reused), is merged: its fans
/// and its Ftst join what this daemon hands back.
///
/// A record that cannot be written or removed is logged, one line each time,
/// and written again at the next change of what is held; the next fan that a
/// command engages or returns tries it even when nothing changes.
///
/// Used by one thread only, the one that runs the fan commands.
class HeldFans {
  public:
    /// Takes one log line without its line feed.
    using Log = std::function<void(std::string_view line)>;

    /// `recordPath` empty: no record is kept (and none is looked for).
    /// `log` takes the line of a failed record write; the daemon's standard
    /// error by default.
    explicit HeldFans(std::string recordPath, Log log = printDiagnostic);

    /// "<performance state file>.fans", or empty when that path is empty.
    static std::string recordPathBeside(const std::string& statePath);

    /// At start: the fans of a record left there become this one's. Those of
    /// a daemon that is gone go back at once (see release); those of a live
    /// process stay as they are until this daemon hands its own back.
    /// How many fans the record named (one naming every fan: how many its
    /// hand-back tried; none of a live holder's).
    size_t adoptLeftover(const SmcOpener& openSmc);

    /// A set is about to engage `fan`: nothing of it is written yet.
    void engaging(int fan);
    /// A set is about to write Ftst for `fan`, whose mode write did not take.
    void unlocking(int fan);
    /// A set left `fan` in manual mode.
    void engaged(int fan);
    /// `fan` is back in automatic mode (AUTOFAN, or a set's rollback).
    void returned(int fan);
    /// Every fan is back and Ftst released (AUTO).
    void returnedAll();
    /// The daemon stops holding `fan` without writing it: it is someone
    /// else's now, or the system's.
    void letGo(int fan);
    /// Releases Ftst when this daemon wrote it, no fan is held any more and
    /// none of `fans` reads manual.
    void releaseUnlockWhenIdle(SMC& smc, const std::vector<Fan>& fans);

    /// `plan` with the release of Ftst allowed only when, once `fans` are
    /// back, nothing is left held; and, with `ownUnlockOnly`, only when this
    /// daemon's commands wrote it (an Ftst someone else wrote is theirs).
    HandBackPlan planFor(HandBackPlan plan, const std::set<int>& fans, bool ownUnlockOnly) const;
    /// Accounts for a hand-back: the fans it returned are no longer held,
    /// those it could not return are held still (added when they were not),
    /// each with a log line, and Ftst is no longer this daemon's when the
    /// hand-back released it; one it was to release and could not is (it
    /// is released again later).
    void handedBack(const HandBackResult& result);

    bool holding() const { return everyFan_ || !fans_.empty(); }
    /// Ftst is this daemon's to release: its commands wrote it (or a
    /// release it was given failed) and no hand-back has released it since.
    bool unlockWritten() const { return unlockWritten_; }
    /// The fans the last hand-back could not return (and none since has).
    const std::set<int>& notReturned() const { return notReturned_; }
    /// The last mode write of each fan the SMC accepted from this daemon's
    /// sets and hand-backs, kept from job to job since one may show only
    /// after its job ended; every plan of planFor and release allows for
    /// them, and handedBack takes in a hand-back's.
    ModeWrites& modeWrites() { return modeWrites_; }

    /// Hands every held fan back under `plan` (fans/hand_back.h), then
    /// releases Ftst when this daemon wrote it (and no AUTO released it
    /// since) and no fan reads manual any more: a set whose rollback hands
    /// back fans it did not unlock for leaves an earlier unlock set. The
    /// record names what is still held, and goes once nothing is. Without
    /// an SMC nothing is returned: every held fan is in the result's
    /// notReturned.
    HandBackResult release(const SmcOpener& openSmc, const HandBackPlan& plan);

  private:
    /// Adds `fan` (and Ftst when `unlock`); true when that changed anything.
    bool hold(int fan, bool unlock);
    /// Takes the fans and the Ftst of a record in with this daemon's own.
    void merge(bool everyFan, const std::set<int>& fans, bool unlockWritten);
    /// Writes the record (naming this process) or, when nothing is held,
    /// removes it; a record another process wrote there is merged first.
    void save();

    std::string recordPath_;
    Log log_;
    std::set<int> fans_;
    bool everyFan_ = false;
    bool unlockWritten_ = false;
    /// The fans a hand-back could not return, logged once each until one
    /// does.
    std::set<int> notReturned_;
    /// The last write or removal of the record failed.
    bool recordBehind_ = false;
    ModeWrites modeWrites_;
};

}  // namespace fanhelper
