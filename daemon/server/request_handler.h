#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/curves/curve.h"
#include "daemon/curves/sensor_key_cache.h"
#include "daemon/held_fans.h"
#include "daemon/profiles/profile_request.h"
#include "daemon/worker/smc_opener.h"
#include "fans/fan.h"
#include "fans/fan_power.h"
#include "fans/hand_back.h"
#include "history/history_query.h"
#include "platform/child_process.h"

namespace fanhelper {

/// A fan command whose arguments have been judged, or one of the daemon's
/// own fan jobs: what it does and the fans as they were discovered when it
/// was made. It moves fans, so the daemon runs it on its fan worker, one at a
/// time.
struct FanCommand {
    enum class Kind {
        /// SET, SETFAN, SETRPM: `set` says what.
        set,
        /// AUTO: every fan back to automatic.
        automatic,
        /// AUTOFAN: fan `fan` back to automatic.
        automaticFan,
        /// Each of `sets` in turn, each for one fan: held fans engaged again.
        reapply,
        /// Every fan the daemon holds back to automatic, and Ftst released
        /// when its commands wrote it (before the machine sleeps).
        handBack,
        /// The daemon stops holding `released` without writing them; Ftst is
        /// released when no fan is left held and none reads manual.
        letGo,
        /// Each of `released` back to automatic as AUTOFAN does (a session
        /// that ended: the fans it still owned); Ftst released when no fan is
        /// left held and none of `fans` reads manual.
        returnFans,
        /// A profile applied: each of `sets` in turn as reapply does, then
        /// each of `released` back to automatic as returnFans does. Its
        /// reply is `appliedReply` when every fan took, else the first
        /// failure's.
        profile,
    };
    Kind kind = Kind::set;
    SetRequest set;
    int fan = 0;
    std::vector<SetRequest> sets;
    std::set<int> released;
    std::vector<Fan> fans;
    /// handBack and returnFans: the hand-back's route and deadline (a
    /// sleep's, a stop's, a retry's); nothing for a command's, from when it
    /// runs.
    std::optional<HandBackPlan> handBackPlan;
    std::string appliedReply;
};

/// What a fan job did, for the daemon's account of the fans it holds.
struct FanJobOutcome {
    /// The reply line, without a line feed; empty when there is none.
    std::string reply;
    /// Whether the command did what it was asked.
    bool succeeded = false;
    /// The fans it left in manual mode, each with the target it verified.
    std::map<int, double> engaged;
    /// The fans it handed back to automatic (a rollback's included).
    std::set<int> released;
    /// The fans it meant to hand back (a rollback's included) whose modes
    /// still did not read automatic when it gave up: still held, and tried
    /// again.
    std::set<int> notReturned;
    /// Why each of `notReturned` did not come back, in one word.
    std::map<int, std::string> notReturnedWhy;
    /// Once it ended, Ftst was the daemon's to release and still not
    /// released (HeldFans::unlockWritten): the looks try it again once
    /// nothing is held and no fan reads manual.
    bool unlockHeld = false;
};

/// The fans a fan command acts on: every fan for SET and AUTO, the one named
/// for the others. A newer command that covers all the fans of a waiting one
/// makes it needless.
std::set<int> coveredFans(const FanCommand& command);

/// LOWPOWER with a valid argument: it runs pmset, which may take a while.
struct LowPowerSwitch {
    bool on = false;
};

/// SESSION or WATCH: what they do depends on the connection they came on,
/// which the daemon knows.
struct SessionWord {
    enum class Kind { open, watch };
    Kind kind = Kind::open;
    /// WATCH's seconds, when they read as a whole number from 0 to 60.
    std::optional<int> seconds;
};

/// STATUS, STATUSJSON or DIAG: a report of the fans, made from one reading of
/// the machine (answerReport). The daemon answers the reports asked in one
/// round of its loop together, once the round's requests are in, from one
/// reading of each kind.
struct FanReport {
    using Make = std::string (*)(SMC& smc, const std::vector<Fan>& fans);
    Make make = nullptr;
    bool operator==(const FanReport&) const = default;
};

/// What one request asks of the daemon once its words have been judged: a
/// reply to send now, a fan command to run, a switch of low-power mode, or a
/// temperature curve to follow, a word about the connection itself, one
/// about the daemon's profiles, or a report of the fans. Every refusal is a
/// reply: nothing that is refused waits for anything.
using JudgedRequest = std::variant<std::string, FanCommand, LowPowerSwitch, CurveRequest,
                                   SessionWord, ProfileRequest, FanReport>;

/// What the daemon holds and why, for the words that show it and need no
/// SMC (HELD).
class DaemonAccount {
  public:
    virtual ~DaemonAccount() = default;
    /// The HELD reply.
    virtual std::string heldReply() const = 0;
    /// The CURVES reply.
    virtual std::string curvesReply() const;
    /// The GUARD reply.
    virtual std::string guardReply() const;
    /// The HISTORY and EVENTS replies to a query whose words read.
    virtual std::string historyReply(const HistoryQuery& query) const;
    virtual std::string eventsReply(const HistoryQuery& query) const;
};

/// Judges one request text (decoded UTF-8, possibly with its line feed):
/// the words that move nothing are answered here and then; the others are
/// checked as far as they can be before anything is written. Never fails.
/// `sensorKeys` is what the daemon keeps from one request to the next;
/// `account` what it holds (none: nothing).
/// `discover` gives the fans of the connection `openSmc` gave.
JudgedRequest judgeRequest(const std::string& request, const SmcOpener& openSmc,
                           SensorKeyCache& sensorKeys, const DaemonAccount* account = nullptr,
                           const FanDiscovery& discover = {});

/// The reply to `report`, read now on the connection `openSmc` gives, with
/// the fans `discover` gives of it.
std::string answerReport(const FanReport& report, const SmcOpener& openSmc,
                         const FanDiscovery& discover = {});

/// Runs a judged fan command on an SMC of its own, keeping `held` up to date
/// as the fans move.
FanJobOutcome runFanCommand(const FanCommand& command, const SmcOpener& openSmc, HeldFans& held);

/// Switches low-power mode; the reply line. `stopper` (may be none) can kill
/// its pmset.
std::string runLowPowerSwitch(const LowPowerSwitch& change, ChildStopper* stopper = nullptr);

/// Judges one request and runs what it asks for at once, in the calling
/// thread: one request, one reply line without a line feed. Never fails. A
/// CURVE is judged and answered, but nothing follows it: only the daemon's
/// service does.
/// Without `held`, nobody keeps account of the fans; without `sensorKeys`, a
/// fresh one serves this request alone.
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys, HeldFans& held);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc);

}  // namespace fanhelper
