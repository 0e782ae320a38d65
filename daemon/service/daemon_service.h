#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/curves/curve.h"
#include "daemon/curves/curve_follower.h"
#include "daemon/curves/curve_reader.h"
#include "daemon/curves/sensor_key_cache.h"
#include "daemon/fan_controller.h"
#include "daemon/following.h"
#include "daemon/held_fans.h"
#include "daemon/power_state.h"
#include "daemon/profiles/profile_store.h"
#include "daemon/server/event_loop.h"
#include "daemon/server/request_handler.h"
#include "daemon/shared_status_reading.h"
#include "daemon/thermal_guard.h"
#include "daemon/worker/fan_job_runner.h"
#include "daemon/worker/fan_worker.h"
#include "daemon/worker/kept_smc.h"
#include "daemon/worker/smc_opener.h"
#include "daemon/worker/worker_thread.h"
#include "history/history_event.h"
#include "history/history_ring.h"
#include "platform/power_events.h"

namespace fanhelper {

/// The serving daemon: its loop and what the loop's requests reach. Each
/// request is judged on the loop as it comes; words that move nothing are
/// answered at once, fan commands wait for the fan worker (a newer one
/// superseding those it covers), and LOWPOWER waits for the low-power
/// runner, which runs pmset.
///
/// It keeps the fans where it was told: every 5 s, when no fan command runs
/// or waits, it looks at the fans it holds and engages again one the system
/// took back (three times in ten minutes at most); before the machine sleeps
/// it hands them back, and 5 s after the wake it applies their settings
/// again. On a stop request the waiting commands are answered, the running
/// one stops at its next step, the fans the daemon holds go back, and run()
/// returns.
///
/// Fans may follow temperature curves: once a second the loop reads the
/// curves' sensors and fans on a connection it keeps, and each curve's step
/// waits for the fan worker as a fan command does.
///
/// A connection whose first request is SESSION stays open as a session (at
/// most eight): the fans its commands set are its lease and go back when it
/// ends, and WATCH sends it the status every so often and when a fan
/// changes.
///
/// Threads: the loop (the caller of run()) owns the connections, the sensor
/// keys and the controller; the fan worker owns the held-fans record; the
/// low-power runner runs pmset. They meet only in the workers' hand-over of
/// a job and its outcome.
class DaemonService final : private EventLoop::Requests, private DaemonAccount {
  public:
    /// The temperature ceiling in °C (0: none; 100 unless set), and how long
    /// calm must last before the guard lets go (60 s unless given).
    void setThermalGuard(int ceiling, std::optional<double> calmFor = std::nullopt);
    /// `power` (may be none) tells of sleep and wake.
    DaemonService(int listener, uid_t allowedUid, HeldFans held, SmcOpener openSmc,
                  std::unique_ptr<PowerEvents> power);
    /// The same with the fan jobs run by `fanJobs` (a test's runner).
    DaemonService(int listener, uid_t allowedUid, std::unique_ptr<FanJobRunner> fanJobs,
                  SmcOpener openSmc, std::unique_ptr<PowerEvents> power);

    /// Keeps its profiles in the file at `path` (read now; a file that cannot
    /// be used is logged and renamed aside) and applies the boot profile, if
    /// one is named. Called once, before run().
    void keepProfiles(const std::string& path);

    /// Whether the pipes its workers tell their ends through were made.
    bool canServe() const;

    /// Peers other than root must also pass `admits` (their code signature).
    void admitSignedOnly(std::function<bool(int fd)> admits) {
        loop_.admitSignedOnly(std::move(admits));
    }

    /// Keeps an event in the history (and tells it no further): what the
    /// daemon did of its own accord, or for whom. Its time is the wall
    /// clock's now.
    void recordEvent(HistoryEvent event);
    /// Keeps the history in the file at `path` too: what a file there holds
    /// of the last day is taken now (a bad file is logged and ignored), and
    /// the history is written there every 5 min and at the stop.
    void keepHistoryIn(const std::string& path);

    /// Serves until a stop request has been carried out. True when the
    /// stop's hand-back returned every fan the daemon held; false when one
    /// still did not read automatic when it gave up (the record keeps it).
    bool run();

  private:
    /// The runner of the fan jobs, and the fans it starts with that a
    /// hand-back could not return.
    struct FanJobs {
        std::set<int> returning;
        std::unique_ptr<FanJobRunner> runner;
    };
    /// The fan worker over `held`; the fans the record could not return are
    /// taken before it moves in.
    static FanJobs workerFor(HeldFans held, const SmcOpener& openSmc);
    DaemonService(int listener, uid_t allowedUid, FanJobs jobs, SmcOpener openSmc,
                  std::unique_ptr<PowerEvents> power);

    EventLoop::Answer request(ConnectionId id, std::string_view bytes) override;
    void sessionEnded(ConnectionId id) override;
    void roundEnded() override;
    std::string heldReply() const override;
    std::string curvesReply() const override;
    std::string guardReply() const override;
    std::string historyReply(const HistoryQuery& query) const override;
    std::string eventsReply(const HistoryQuery& query) const override;
    EventLoop::Answer sessionWord(ConnectionId id, const SessionWord& word);
    void watchEvery(ConnectionId id, int seconds);
    void nextEvent(ConnectionId id, double when);
    bool prepareSessionHandBack(FanJob& job);
    void sendEvents(const std::vector<ConnectionId>& sessions);
    void fansChanged();

    void startNextFanJob();
    void fanJobEnded();
    void startNextLowPower();
    void lowPowerEnded();
    void stopRequested();
    void continueStop();

    void scheduleLook();
    void lookAtHeldFans();
    void followingChanged(const std::vector<FollowingChange>& changes);
    void retryReturning();
    void retryUnapplied();
    void retryUnlockRelease();
    void powerNotices();
    void machineWillSleep();
    void machineHasWoken();
    void sleepNoticedDuringStop();
    void sleepDeadlinePassed();
    void acknowledgeSleep(size_t returned, const std::set<int>& stillManual,
                          bool unlockHeld = false);
    void reapplyAfterWake();
    void reapplyEnded(uint64_t sleep, size_t engaged);

    // Temperature curves (daemon_service_curves.cpp).
    std::string startCurves(ConnectionId requester, const CurveRequest& request);
    void holdForCurve(int fan);
    void endCurves(const std::set<int>& fans, bool keepHolds = false);
    void scheduleCurveTick(double when);
    void curveTick();
    void queueCurveAction(int fan, const CurveAction& action);
    void curveJobEnded(const FanJob& job, const FanJobOutcome& outcome);
    void curvesNotReached(const FanJob& job, const FanJobOutcome& outcome);
    void curvesLeftToSystem();

    // The thermal guard (daemon_service_guard.cpp).
    void lookAtTemperatures();
    void guardMayHaveChanged(GuardKind before);
    void guardEngaged();
    void guardLifted();
    void guardNewlyHeld();
    void handBackGuarded(const std::vector<int>& fans);
    void guardJobEnded(const FanJob& job, const FanJobOutcome& outcome);
    std::string guardLine(bool returned, size_t fans) const;

    // Profiles (daemon_service_profiles.cpp).
    std::optional<std::string> profileRequest(ConnectionId id, const ProfileRequest& request);
    std::optional<std::string> applyProfile(const std::string& name, ConnectionId requester,
                                            std::string_view cause);
    std::optional<std::string> saveCurrentAs(const std::string& name);
    std::optional<std::string> commitProfiles(ProfileStore next);
    void endActiveProfile();
    void profileCommandArrived(const FanCommand& command);
    void returnToActiveProfile(FanJob& job);
    void keepProfileJob(FanJob job);
    void profilesAtSleep();
    void profileAfterWake();
    void followProfileCurve(int fan, const Curve& curve, const std::string& name);
    void powerSourceChanged(PowerEvent event);
    std::vector<std::string> sensorKeyNames(SMC& smc);

    // The history (daemon_service_history.cpp).
    /// What the look read of one held fan, which the sample takes as it is.
    struct LookedFan {
        std::optional<double> mode;
        std::optional<double> speed;
    };
    void sampleHistory();
    void scheduleHistorySave();
    void saveHistory();
    void recordCommand(const FanJob& job);
    void recordHandBackFailures(const FanJobOutcome& outcome);
    void keepTemperatures(const std::vector<SensorReading>& readings);

    struct LowPowerJob {
        ConnectionId requester = 0;
        LowPowerSwitch change;
    };
    /// An open session: a connection that carries requests a line each,
    /// whose fans are its lease, and which may watch the status.
    struct Session {
        int watchSeconds = 0;
        std::optional<uint64_t> watchTimer;
    };

    SmcOpener openSmc_;
    std::unique_ptr<PowerEvents> power_;
    EventLoop loop_;
    SensorKeyCache sensorKeys_;
    /// The connection and fans requests and reports are answered with.
    KeptSmc keptSmc_{openSmc_};
    SharedStatusReading statusReading_;
    RoundReports roundReports_;
    FanController controller_;
    std::optional<FanJob> running_;
    std::deque<LowPowerJob> lowPowerWaiting_;
    ConnectionId lowPowerRequester_ = 0;
    /// Kills the running LOWPOWER's pmset (shared with the low-power runner,
    /// under its own mutex): a stop gives it 5 s.
    std::shared_ptr<ChildStopper> lowPowerStopper_;
    std::optional<uint64_t> lowPowerDeadline_;
    bool stopping_ = false;
    bool handingBack_ = false;
    bool handedBack_ = false;
    /// Awake, sleeping or waking: from a sleep notice until the re-apply
    /// after the wake nothing counts as taken back.
    PowerState powerState_;
    bool handedBackAll_ = true;
    double stopRequestedAt_ = 0;
    /// A sleep notice not yet acknowledged: when it came. During a stop it
    /// waits for the stop's hand-back, or its deadline (20 s after it came),
    /// whichever is first.
    std::optional<double> sleepNoticedAt_;
    /// The last fan job ended with Ftst the daemon's and not released
    /// (FanJobOutcome::unlockHeld): the looks release it once nothing is
    /// held and no fan reads manual.
    bool unlockHeld_ = false;
    /// Settings a re-apply could not engage: how often the looks have tried
    /// them since, and when they may try next.
    int unappliedTries_ = 0;
    double unappliedRetryAt_ = 0;
    std::optional<uint64_t> sleepDeadline_;
    /// The stop's hand-back once ended: how many fans it returned, and those
    /// it could not.
    size_t stopReturned_ = 0;
    std::set<int> stopNotReturned_;
    std::optional<uint64_t> wakeTimer_;
    /// Heavy pressure or a ceiling reached: what holds the settings off the
    /// fans, and which of the two engaged it.
    ThermalGuard guard_;
    GuardKind guardEngagedAs_ = GuardKind::none;
    /// Each curve by its fan, the fans as the last CURVE found them, and what
    /// their ticks read through.
    std::map<int, CurveFollowing> curves_;
    std::vector<Fan> curveFans_;
    CurveReader curveReader_{openSmc_};
    std::optional<uint64_t> curveTimer_;
    std::map<ConnectionId, Session> sessions_;
    /// The saved profiles, where they are kept (empty: nowhere), and the fans
    /// AUTOFAN handed to the system since the active profile was applied.
    ProfileStore profiles_;
    std::string profilesPath_;
    std::set<int> profileLetGo_;
    /// A profile a sleep kept from being applied (its job cut or dropped, or
    /// its power source noticed while asleep), and why it was applied: it is
    /// applied after the wake.
    std::optional<std::pair<std::string, std::string>> profileAfterWake_;
    /// Whether each held fan's measured speed follows the target written.
    FollowingWatcher following_;
    /// The last day's samples and events, the file they are kept in (empty:
    /// none), what the last look read that a sample may take, and the
    /// hottest CPU and GPU readings the guard's look read (nothing: it read
    /// none since the last sample).
    HistoryRing history_;
    std::string historyPath_;
    std::map<int, LookedFan> lookedFans_;
    std::optional<std::pair<std::optional<double>, std::optional<double>>> lookedTemperatures_;
    // The threads come last, so they end first, while what their jobs touch
    // still exists.
    std::unique_ptr<FanJobRunner> fanWorker_;
    WorkerThread<std::string> lowPower_;
};

}  // namespace fanhelper
