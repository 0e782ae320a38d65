#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/curves/curve_follower.h"
#include "daemon/server/request_handler.h"
#include "fans/fan.h"
#include "fans/fan_power.h"

namespace fanhelper {

/// Why a fan job runs, which says what its outcome means for what the
/// daemon holds.
enum class JobOrigin {
    /// A client's fan command: its reply goes to `requester`.
    client,
    /// A held fan the system took back, engaged again with its setting.
    reassert,
    /// The machine is going to sleep: every held fan back, Ftst released.
    sleep,
    /// The machine has woken: every held fan's setting applied again.
    wake,
    /// Fans the daemon stops holding without writing them (someone else set
    /// them, or the system keeps taking them back).
    letGo,
    /// A temperature curve's step for its one fan: the set of its demand, or
    /// the hand-back of its fail-safe.
    curve,
    /// A session ended: the fans it still owns go back.
    sessionEnded,
    /// The daemon is stopping: every fan it holds goes back, Ftst released.
    stop,
    /// Fans an earlier hand-back could not return, tried again.
    returning,
    /// The thermal guard engaged: the held fans below full speed go back to
    /// the system, their settings kept.
    guarded,
    /// The thermal guard let go: the settings it kept applied again.
    guardLifted,
    /// Settings a re-apply could not engage (a wake's or the guard's, cut by
    /// a fault), applied again at a look until they take.
    unapplied,
};

/// One job waiting for the fan worker. A client's command is judged as it
/// arrives; the daemon's own re-applies and re-asserts are intents (the fans
/// in `covers` and the reason in `origin`), turned into writes by
/// FanController::resolve() when the worker takes them up.
struct FanJob {
    JobOrigin origin = JobOrigin::client;
    /// The connection a client's reply goes to; 0 for the daemon's own jobs.
    uint64_t requester = 0;
    /// The session the fans a client's set engages belong to (and, for a
    /// sessionEnded job, the session that ended); 0 for none.
    uint64_t session = 0;
    FanCommand command;
    std::set<int> covers;
    /// A re-apply or re-assert: the number of the last sleep when it was
    /// made (a later one cut it short).
    uint64_t sleep = 0;
    /// The profile whose settings the job applies (a profile command, a
    /// curve step of a profile's curve); empty for none.
    std::string profile = {};
    /// A client's set: the curves it ended as it arrived, as they stood. A
    /// set that fails before it reaches one of their fans leaves that fan to
    /// its curve again.
    std::map<int, CurveFollowing> curvesEnded = {};
};

/// How often a held fan may be taken back within ten minutes and engaged
/// again; the next time it is left to the system.
inline constexpr size_t kTakeBacksAllowed = 3;

/// Whether a newer fan command covering `newer` makes a waiting one that
/// covers `waiting` needless: it acts on every fan the waiting one would.
bool supersedes(const std::set<int>& newer, const std::set<int>& waiting);

/// What a held fan was last given, and what came of it since.
struct HeldSetting {
    /// A share of the range or a speed, for this one fan.
    SetRequest request;
    Fan fan;
    /// The target this daemon wrote and saw read back.
    double target = 0;
    /// How often it has been engaged again after the system took it back.
    int reasserts = 0;
    /// When it was found taken back, over the last ten minutes.
    std::deque<double> takenBack;
    /// A temperature curve holds the fan: `request` is its last step, and the
    /// curve, not the look, engages the fan again.
    bool curve = false;
    /// The session whose lease the fan is, 0 for none: it goes back when
    /// that session ends, unless a later command from elsewhere set it.
    uint64_t owner = 0;
    /// A hand-back could not return the fan: it is held only until a later
    /// one does, tried again at each look (HELD shows "setting=returning").
    bool returning = false;
    /// The thermal guard handed the fan back: the setting waits for it to
    /// let go (HELD shows " guard=<kind>").
    bool guarded = false;
    /// A re-apply (the wake's, the guard's) could not engage the fan: the
    /// setting stays its owner's, and each look applies it again until it
    /// takes, the owner ends or a later command covers the fan.
    bool pending = false;
    /// The profile that owns the setting (it stays when any client goes);
    /// empty for none.
    std::string profile = {};
};

/// Who owns a held fan's setting, as HELD shows it: "profile:<name>",
/// "session" or "request".
std::string ownerName(const HeldSetting& setting);

/// What one held fan read at a look: its mode and target, each nothing when
/// unreadable.
struct FanLook {
    int fan = 0;
    std::optional<double> mode;
    std::optional<double> target;
};

/// What a look at the held fans found to do.
struct TakeBackFindings {
    /// Taken back: engaged again with their settings.
    std::vector<int> reassert;
    /// Taken back once too often: left to the system.
    std::vector<int> givenUp;
    /// Manual at a target this daemon did not write: someone else's now.
    std::vector<int> setElsewhere;
};

/// What the daemon is asked to do with the fans and what it holds, on the
/// loop thread: the jobs waiting for the worker, in arrival order, and each
/// held fan's setting. Plain data: it reads and writes nothing itself.
class FanController {
  public:
    FanController() = default;
    /// Holding `returning` as fans a hand-back could not return (the one at
    /// start, of a record left by a daemon that is gone).
    explicit FanController(const std::set<int>& returning);

    /// A client's fan command arrives. The waiting jobs whose fans it all
    /// covers are taken out and returned (a client's is answered as
    /// superseded); it then waits behind the others. The daemon's own sleep
    /// and let-go jobs are never taken out.
    std::vector<FanJob> submit(FanJob job);
    /// One of the daemon's own jobs, at the back, or at the front when it
    /// must come before everything that waits.
    void enqueue(FanJob job, bool first = false);

    /// The job to run next, taken out; nothing when none waits.
    std::optional<FanJob> takeNext();
    /// Every waiting job, taken out.
    std::vector<FanJob> takeAll();
    /// The waiting jobs of `requester` (a session that ended), taken out.
    std::vector<FanJob> takeRequestedBy(uint64_t requester);
    size_t waiting() const { return waiting_.size(); }
    /// The waiting jobs, in order.
    const std::deque<FanJob>& waitingJobs() const { return waiting_; }

    /// Accounts for a job that ended: a client's set gives the fans it left
    /// manual their new settings, a fan handed back or rolled back is no
    /// longer held, AUTO ends every setting, a re-assert counts. A re-assert
    /// that a sleep cut short (`cutBySleep`) keeps the settings of the fans
    /// it rolled back, for the next wake; a re-apply (the wake's, the
    /// guard's, a look's) keeps the settings it could not engage, pending.
    void jobEnded(const FanJob& job, const FanJobOutcome& outcome, bool cutBySleep = false);

    /// Judges what the held fans read at `now`: a fan found automatic or held
    /// by the system (3) was taken back (the fourth time within ten minutes
    /// it is given up and no longer held), one found manual at a target this
    /// daemon did not write was set elsewhere and is no longer held.
    TakeBackFindings lookedAt(const std::vector<FanLook>& looks, double now);

    /// The intent to engage `fans` again with their settings: a re-assert,
    /// or the re-apply after a wake. It names the fans alone; resolve() reads
    /// their settings when it is about to run.
    static FanJob reapply(const std::vector<int>& fans, JobOrigin origin);

    /// Turns a re-apply or re-assert taken out to run into its writes, from
    /// what is held at this moment: a fan no longer held, followed by a
    /// curve, whose owner has ended, or which a waiting client's command or
    /// curve step covers (a later command) is left out, and so is one no
    /// longer pending for a look's retry (`JobOrigin::unapplied`). False when nothing is left to
    /// write. Other jobs are as they were judged.
    bool resolve(FanJob& job) const;

    /// Session `session` has ended: nothing is applied for it any more, and
    /// what it still holds waits for its hand-back.
    void ownerEnded(uint64_t session);

    /// Forgets `fans` (given up or set elsewhere).
    void letGo(const std::vector<int>& fans);

    /// The held fans whose lease is `session`.
    std::set<int> ownedBy(uint64_t session) const;

    /// Profile `name` owns held `fan` from now on, with `request` as its
    /// setting (nothing: a curve of the profile holds it), without anything
    /// written: a session ended while the system has the fan (asleep, or
    /// guarded), so the wake or the guard's end applies it.
    void handOver(int fan, const std::optional<SetRequest>& request, const std::string& name);
    /// Profile `name` no longer owns anything: its held fans keep their
    /// settings as a request's.
    void profileEnded(const std::string& name);

    const std::map<int, HeldSetting>& held() const { return held_; }

    // Temperature curves: their steps are fan jobs like the others, at most
    // one waiting per fan.

    /// A CURVE for `covers` arrives: the waiting jobs whose fans it all
    /// covers are taken out and returned, as submit() does.
    std::vector<FanJob> supersede(const std::set<int>& covers);
    /// The waiting steps of the curves of `fans`, taken out (those curves
    /// ended).
    std::vector<FanJob> takeCurveSteps(const std::set<int>& fans);
    /// A curve's job for its one fan, at the back, or in the place of that
    /// fan's curve job still waiting (then true).
    bool enqueueStep(FanJob job);
    /// Accounts for a curve's job that ended: the fan it left manual is held
    /// by the curve, one it handed back is no longer held; one whose set
    /// failed stays the curve's while the curve holds it (it tries again, or
    /// hands the fan back).
    void curveStepEnded(const FanJob& job, const FanJobOutcome& outcome);
    /// The curve of `fan` has ended: what it held the fan at is kept as a
    /// plain setting, until the command that ended it says otherwise; a fan
    /// it held at nothing yet is no longer held.
    void endCurveHold(int fan);
    /// A curve for `fan` (its keys `keys`) was accepted, or is about to
    /// engage the fan again: the fan is the curve's from now on, held for
    /// `owner` (a session, 0 for none) or profile `profile`, before any step
    /// has run. What the fan was held at stays until a step engages it (a
    /// plain setting again should the curve end first); a fan still being
    /// returned stays so until a step engages it.
    void curveTakes(int fan, const Fan& keys, uint64_t owner, const std::string& profile);
    /// Whether a held fan has a setting of a set (the look is for those).
    bool holdsSettings() const;
    /// The held fans whose settings a re-apply could not engage.
    std::vector<int> pending() const;
    /// The held fans a hand-back could not return.
    std::set<int> returning() const;

    // The thermal guard: the fans it hands back keep their settings.

    /// Marks as guarded every held fan below full speed (a share under
    /// 100 %, or any speed in rpm; a curve's by its last step), not
    /// returning nor guarded already; those fans, which the guard hands back.
    std::vector<int> guard();
    /// The guard let go: the guarded fans, no longer marked.
    std::vector<int> unguard();

  private:
    void accountFor(const FanJob& job, const FanJobOutcome& outcome, bool cutBySleep);

    std::deque<FanJob> waiting_;
    std::map<int, HeldSetting> held_;
    std::set<uint64_t> endedOwners_;
};

/// The HELD reply: "OK held=<n>", then " | fan<i>: setting=<p>%",
/// "setting=<r>rpm", "setting=curve" or "setting=returning" (a fan a
/// hand-back could not return) and " reasserted=<k>" per held fan in index
/// order, then " owner=profile:<name>", " owner=session" or
/// " owner=request", and " following=no" for the fans in `notFollowing`.
/// A guarded fan's line ends with " guard=<guard>", then one whose setting
/// is still to be applied again with " applied=no".
std::string heldReply(const std::map<int, HeldSetting>& held,
                      const std::set<int>& notFollowing = {}, std::string_view guard = "none");

}  // namespace fanhelper
