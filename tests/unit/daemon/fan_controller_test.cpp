#include "daemon/fan_controller.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fanhelper {
namespace {

std::vector<Fan> twoFans() {
    Fan first;
    first.index = 0;
    Fan second;
    second.index = 1;
    return {first, second};
}

FanCommand set(std::optional<int> fan = std::nullopt) {
    FanCommand command;
    command.kind = FanCommand::Kind::set;
    command.set.percent = 50;
    command.set.fan = fan;
    command.fans = twoFans();
    return command;
}

FanCommand automatic() {
    FanCommand command;
    command.kind = FanCommand::Kind::automatic;
    command.fans = twoFans();
    return command;
}

FanCommand automaticFan(int fan) {
    FanCommand command;
    command.kind = FanCommand::Kind::automaticFan;
    command.fan = fan;
    command.fans = twoFans();
    return command;
}

FanJob clientJob(uint64_t requester, FanCommand command) {
    FanJob job;
    job.origin = JobOrigin::client;
    job.requester = requester;
    job.command = std::move(command);
    return job;
}

TEST(FanController, EachCommandCoversItsFans) {
    EXPECT_EQ(coveredFans(set()), (std::set<int>{0, 1}));
    EXPECT_EQ(coveredFans(automatic()), (std::set<int>{0, 1}));
    EXPECT_EQ(coveredFans(set(1)), (std::set<int>{1}));
    EXPECT_EQ(coveredFans(automaticFan(0)), (std::set<int>{0}));
}

TEST(FanController, ANewerCommandSupersedesTheWaitingOnesItCoversWhole) {
    struct Case {
        const char* what;
        std::vector<FanCommand> waiting;
        FanCommand newer;
        std::vector<uint64_t> superseded;  // requesters, in arrival order
        std::vector<uint64_t> left;
    };
    const Case cases[] = {
        {"SET covers everything", {set(0), automaticFan(1)}, set(), {1, 2}, {3}},
        {"AUTO covers a SET", {set()}, automatic(), {1}, {2}},
        {"one fan covers the same fan", {set(0), set(1)}, automaticFan(0), {1}, {2, 3}},
        {"one fan does not cover every fan", {set(), automaticFan(0)}, set(1), {}, {1, 2, 3}},
        {"nothing waits", {}, set(), {}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FanController controller;
        uint64_t requester = 0;
        for (const FanCommand& waiting : c.waiting) {
            EXPECT_TRUE(controller.submit(clientJob(++requester, waiting)).empty());
        }
        std::vector<uint64_t> superseded;
        for (const FanJob& job : controller.submit(clientJob(++requester, c.newer))) {
            superseded.push_back(job.requester);
        }
        EXPECT_EQ(superseded, c.superseded);
        std::vector<uint64_t> left;
        while (auto next = controller.takeNext()) {
            left.push_back(next->requester);
        }
        EXPECT_EQ(left, c.left);
    }
}

TEST(FanController, AStopTakesEveryWaitingCommand) {
    FanController controller;
    (void)controller.submit(clientJob(1, set(0)));
    (void)controller.submit(clientJob(2, set(1)));
    EXPECT_EQ(controller.takeAll().size(), 2u);
    EXPECT_EQ(controller.waiting(), 0u);
    EXPECT_FALSE(controller.takeNext());
}

TEST(FanController, TheDaemonsOwnHandBackIsNeverSuperseded) {
    FanController controller;
    FanJob handBack;
    handBack.origin = JobOrigin::sleep;
    handBack.command.kind = FanCommand::Kind::handBack;
    handBack.command.fans = twoFans();
    controller.enqueue(handBack);
    EXPECT_TRUE(controller.submit(clientJob(1, set())).empty());
    EXPECT_EQ(controller.waiting(), 2u);
}

FanJobOutcome engaged(std::map<int, double> targets) {
    FanJobOutcome outcome;
    outcome.succeeded = true;
    outcome.engaged = std::move(targets);
    return outcome;
}

FanCommand setRpm(int fan, double rpm) {
    FanCommand command = set(fan);
    command.set.percent.reset();
    command.set.rpm = rpm;
    return command;
}

TEST(FanController, WhatIsHeldFollowsTheCommandsThatEnded) {
    FanController controller;
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
    FanCommand everyFan = set();
    everyFan.set.percent = 55.5;
    controller.jobEnded(clientJob(1, everyFan), engaged({{0, 3198}, {1, 3509}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=55.5% reasserted=0 owner=request | fan1: setting=55.5% "
              "reasserted=0 owner=request");
    controller.jobEnded(clientJob(2, setRpm(1, 3000)), engaged({{1, 3000}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=55.5% reasserted=0 owner=request | fan1: setting=3000rpm "
              "reasserted=0 owner=request");
    // A share beyond the range is shown as the fan was driven.
    FanCommand tooMuch = set(0);
    tooMuch.set.percent = 250;
    controller.jobEnded(clientJob(3, tooMuch), engaged({{0, 4800}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=100% reasserted=0 owner=request | fan1: setting=3000rpm "
              "reasserted=0 owner=request");
    // A failed set's rollback hands its fan back.
    FanJobOutcome failed;
    failed.released = {1};
    controller.jobEnded(clientJob(4, set(1)), failed);
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=100% reasserted=0 owner=request");
    controller.jobEnded(clientJob(5, automaticFan(0)), engaged({}));
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
    controller.jobEnded(clientJob(6, set()), engaged({{0, 3000}, {1, 3300}}));
    // AUTO ends every setting, even where it failed.
    FanJobOutcome autoFailed;
    controller.jobEnded(clientJob(7, automatic()), autoFailed);
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
}

// A fan a hand-back could not return is held as returning, whatever job it
// was: the look neither re-asserts it nor counts it as a setting, a wake's
// re-apply leaves it out, and a later hand-back that returns it ends it. A
// sleep's hand-back keeps the settings for the wake.
TEST(FanController, AFanAHandBackCouldNotReturnIsHeldAsReturning) {
    FanController controller;
    controller.jobEnded(clientJob(1, set()), engaged({{0, 3000}, {1, 3300}}));
    FanJob sleep;
    sleep.origin = JobOrigin::sleep;
    sleep.command.kind = FanCommand::Kind::handBack;
    FanJobOutcome sleepOutcome;
    sleepOutcome.released = {1};
    sleepOutcome.notReturned = {0};
    controller.jobEnded(sleep, sleepOutcome);
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: setting=50% "
              "reasserted=0 owner=request");

    FanJobOutcome autoOutcome;
    autoOutcome.released = {1};
    autoOutcome.notReturned = {0};
    controller.jobEnded(clientJob(2, automatic()), autoOutcome);
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=returning reasserted=0 owner=request");
    EXPECT_EQ(controller.returning(), std::set<int>{0});
    EXPECT_FALSE(controller.holdsSettings());
    const TakeBackFindings findings = controller.lookedAt({FanLook{0, 1, 3000}}, 10);
    EXPECT_TRUE(findings.reassert.empty() && findings.givenUp.empty() &&
                findings.setElsewhere.empty());
    EXPECT_TRUE(controller.reapply({0}, JobOrigin::wake).command.sets.empty());

    FanJob retry;
    retry.origin = JobOrigin::returning;
    retry.command.kind = FanCommand::Kind::returnFans;
    retry.command.released = {0};
    FanJobOutcome back;
    back.released = {0};
    controller.jobEnded(retry, back);
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
}

TEST(FanController, AFanTakenBackIsEngagedAgainThreeTimesInTenMinutes) {
    FanController controller;
    controller.jobEnded(clientJob(1, set()), engaged({{0, 3000}, {1, 3300}}));
    const FanLook fan0Automatic{0, 0, 1200};
    const FanLook fan1AsSet{1, 1, 3300};
    double now = 1000;
    for (int round = 1; round <= 3; ++round) {
        const TakeBackFindings findings = controller.lookedAt({fan0Automatic, fan1AsSet}, now);
        EXPECT_EQ(findings.reassert, std::vector<int>{0});
        EXPECT_TRUE(findings.givenUp.empty());
        FanJob again = FanController::reapply(findings.reassert, JobOrigin::reassert);
        ASSERT_TRUE(controller.resolve(again));
        ASSERT_EQ(again.command.sets.size(), 1u);
        EXPECT_EQ(again.command.sets[0].fan, 0);
        EXPECT_EQ(again.command.sets[0].percent, 50);
        controller.jobEnded(again, engaged({{0, 3000}}));
        now += 60;
    }
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=50% reasserted=3 owner=request | fan1: setting=50% "
              "reasserted=0 owner=request");
    // The fourth time within ten minutes (held by the system, mode 3): left to it.
    const TakeBackFindings fourth = controller.lookedAt({{0, 3, 1200}, fan1AsSet}, now);
    EXPECT_TRUE(fourth.reassert.empty());
    EXPECT_EQ(fourth.givenUp, std::vector<int>{0});
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan1: setting=50% reasserted=0 owner=request");
}

TEST(FanController, TakeBacksOlderThanTenMinutesDoNotCount) {
    FanController controller;
    controller.jobEnded(clientJob(1, set(0)), engaged({{0, 3000}}));
    for (double at : {0.0, 100.0, 200.0, 800.0, 900.0}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(controller.lookedAt({{0, 0, 1200}}, at).reassert, std::vector<int>{0});
    }
}

TEST(FanController, AFanSetElsewhereOrUnreadableIsNotFought) {
    FanController controller;
    controller.jobEnded(clientJob(1, set()), engaged({{0, 3000}, {1, 3300}}));
    // Within the read-back tolerance of its own target: still the daemon's.
    const TakeBackFindings findings = controller.lookedAt({{0, 1, 3025}, {1, 1, 4500}}, 10);
    EXPECT_TRUE(findings.reassert.empty());
    EXPECT_EQ(findings.setElsewhere, std::vector<int>{1});
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=50% reasserted=0 owner=request");
    const TakeBackFindings unreadable = controller.lookedAt({{0, std::nullopt, 1200}}, 20);
    EXPECT_TRUE(unreadable.reassert.empty() && unreadable.setElsewhere.empty());
}

FanJob curveStep(int fan, double percent) {
    FanJob job;
    job.origin = JobOrigin::curve;
    job.command = set(fan);
    job.command.set.percent = percent;
    return job;
}

FanJob curveHandBack(int fan) {
    FanJob job;
    job.origin = JobOrigin::curve;
    job.command = automaticFan(fan);
    return job;
}

TEST(FanController, CurveStepsWaitOnePerFanAndGoWithTheCommandsThatCoverThem) {
    FanController controller;
    EXPECT_FALSE(controller.enqueueStep(curveStep(0, 20)));
    (void)controller.submit(clientJob(1, set(1)));
    EXPECT_FALSE(controller.enqueueStep(curveStep(1, 30)));
    // A newer step of fan 0 takes the place of the waiting one, ahead of the
    // client's command.
    EXPECT_TRUE(controller.enqueueStep(curveHandBack(0)));
    auto first = controller.takeNext();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->command.kind, FanCommand::Kind::automaticFan);
    EXPECT_EQ(first->covers, std::set<int>{0});
    // A CURVE for fan 1 supersedes what waits for fan 1 alone, a client's
    // command among them.
    EXPECT_FALSE(controller.enqueueStep(curveStep(0, 40)));
    std::vector<JobOrigin> superseded;
    for (const FanJob& job : controller.supersede({1})) {
        superseded.push_back(job.origin);
    }
    EXPECT_EQ(superseded, (std::vector<JobOrigin>{JobOrigin::client, JobOrigin::curve}));
    EXPECT_EQ(controller.waiting(), 1u);
    // A client's command drops the steps of the fans it covers; the
    // daemon's own jobs it never drops.
    controller.enqueue(FanJob{JobOrigin::letGo, 0, 0, automaticFan(0), {}});
    EXPECT_EQ(controller.submit(clientJob(2, set())).size(), 1u);
    EXPECT_EQ(controller.waiting(), 2u);
}

TEST(FanController, TheStepsOfCurvesThatEndedAreTakenOutAlone) {
    FanController controller;
    FanJob step;
    step.origin = JobOrigin::curve;
    step.command = set(0);
    ASSERT_FALSE(controller.enqueueStep(step));
    (void)controller.submit(clientJob(1, set(1)));
    step.command = set(1);
    ASSERT_FALSE(controller.enqueueStep(step));
    const std::vector<FanJob> taken = controller.takeCurveSteps({0});
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].covers, (std::set<int>{0}));
    // The client's command and the other curve's step wait on.
    EXPECT_EQ(controller.waiting(), 2u);
}

TEST(FanController, ACurveHoldsItsFanAndIsLeftToItsCurve) {
    FanController controller;
    controller.jobEnded(clientJob(1, set(1)), engaged({{1, 3300}}));
    controller.curveStepEnded(curveStep(0, 22), engaged({{0, 2984}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=curve reasserted=0 owner=request | fan1: setting=50% "
              "reasserted=0 owner=request");
    // The look and the wake's re-apply leave it to the curve.
    const TakeBackFindings findings = controller.lookedAt({{0, 0, 1200}, {1, 0, 1200}}, 10);
    EXPECT_EQ(findings.reassert, std::vector<int>{1});
    EXPECT_TRUE(findings.givenUp.empty() && findings.setElsewhere.empty());
    FanJob wake = FanController::reapply({0, 1}, JobOrigin::wake);
    ASSERT_TRUE(controller.resolve(wake));
    ASSERT_EQ(wake.command.sets.size(), 1u);
    EXPECT_EQ(wake.command.sets[0].fan, 1);
    EXPECT_TRUE(controller.holdsSettings());
    controller.jobEnded(clientJob(2, automaticFan(1)), engaged({}));
    EXPECT_FALSE(controller.holdsSettings());
    // Its hand-back lets it go.
    FanJobOutcome handedBack;
    handedBack.succeeded = true;
    handedBack.released = {0};
    controller.curveStepEnded(curveHandBack(0), handedBack);
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
    // A curve that ended leaves the fan at its last step, as a plain setting.
    controller.curveStepEnded(curveStep(0, 37.5), engaged({{0, 3572}}));
    controller.endCurveHold(0);
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=37.5% reasserted=0 owner=request");
    EXPECT_TRUE(controller.holdsSettings());
}

// A curve's fail-safe that could not start (no SMC connection: nothing
// released, nothing named as not returned) leaves its fan returning, tried
// again at each look, not held manual at the curve's last step for good;
// one that named the fan returns it as before.
TEST(FanController, ACurvesFailSafeThatCouldNotStartLeavesItsFanReturning) {
    FanController controller;
    controller.curveStepEnded(curveStep(0, 16.5), engaged({{0, 1794}}));
    controller.curveStepEnded(curveHandBack(0), FanJobOutcome{});
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=returning reasserted=0 owner=request");
    EXPECT_EQ(controller.returning(), std::set<int>{0});
    FanJobOutcome handedBack;
    handedBack.succeeded = true;
    handedBack.released = {0};
    controller.curveStepEnded(curveHandBack(0), handedBack);
    EXPECT_EQ(heldReply(controller.held()), "OK held=0");
}

// A re-apply names fans; what it writes is what is held when it runs.
// A session's hand-back that could not start (no SMC connection: nothing
// released, nothing named as not returned) leaves its fan returning, never
// held at the session's setting for an owner that is gone.
TEST(FanController, ASessionsHandBackThatCouldNotStartLeavesItsFanReturning) {
    FanController controller;
    FanJob set0 = clientJob(9, set(0));
    set0.session = 9;
    controller.jobEnded(set0, engaged({{0, 3000}}));
    controller.ownerEnded(9);
    FanJob handBack;
    handBack.origin = JobOrigin::sessionEnded;
    handBack.session = 9;
    handBack.command.kind = FanCommand::Kind::returnFans;
    handBack.command.released = {0};
    controller.jobEnded(handBack, FanJobOutcome{});
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=returning reasserted=0 owner=request");
    EXPECT_EQ(controller.returning(), std::set<int>{0});
}

TEST(FanController, AReapplyIsResolvedFromWhatIsHeldWhenItRuns) {
    struct Case {
        const char* what;
        std::function<void(FanController&)> meanwhile;
        std::vector<std::optional<double>> written;  // per fan 0 and 1
    };
    auto session = [](uint64_t id, FanCommand command) {
        FanJob job = clientJob(id, std::move(command));
        job.session = id;
        return job;
    };
    const Case cases[] = {
        {"nothing came", [](FanController&) {}, {50, 50}},
        {"a later set ended",
         [](FanController& c) {
             FanCommand forty = set(0);
             forty.set.percent = 40;
             c.jobEnded(clientJob(3, forty), engaged({{0, 2800}}));
         },
         {40, 50}},
        {"AUTOFAN ended",
         [](FanController& c) { c.jobEnded(clientJob(3, automaticFan(0)), {}); },
         {std::nullopt, 50}},
        {"a later command waits",
         [](FanController& c) { (void)c.submit(clientJob(3, set(1))); },
         {50, std::nullopt}},
        {"fan 1's session ended", [](FanController& c) { c.ownerEnded(9); }, {50, std::nullopt}},
        {"everything went",
         [](FanController& c) { c.jobEnded(clientJob(3, automatic()), FanJobOutcome{}); },
         {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FanController controller;
        controller.jobEnded(clientJob(1, set(0)), engaged({{0, 3000}}));
        controller.jobEnded(session(9, set(1)), engaged({{1, 3300}}));
        FanJob job = FanController::reapply({0, 1}, JobOrigin::wake);
        c.meanwhile(controller);
        const bool any = controller.resolve(job);
        std::vector<std::optional<double>> written(2);
        for (const SetRequest& one : job.command.sets) {
            written.at(static_cast<size_t>(one.fan.value_or(-1))) = one.percent;
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(any, c.written[0] || c.written[1]);
    }
}

// A re-apply that a sleep cut short rolled its fans back: their settings stay
// for the next wake. A re-assert cut so keeps them too; awake, its rollback
// lets the fan go (the system took it back again).
TEST(FanController, AReapplyCutShortBySleepKeepsItsSettings) {
    for (bool asleep : {true, false}) {
        SCOPED_TRACE(asleep);
        FanController controller;
        controller.jobEnded(clientJob(1, set()), engaged({{0, 3000}, {1, 3300}}));
        FanJob job = FanController::reapply({0, 1}, JobOrigin::reassert);
        ASSERT_TRUE(controller.resolve(job));
        FanJobOutcome cut;
        cut.released = {1};
        controller.jobEnded(job, cut, asleep);
        EXPECT_EQ(controller.held().size(), asleep ? 2u : 1u);
    }
}

}  // namespace
}  // namespace fanhelper

namespace fanhelper {
namespace {

// A profile's settings are the profile's whoever applied them; a session's
// fan handed over to it (while the system has the fan) is the profile's
// from then on, re-applied at the wake with the profile's setting.
TEST(FanController, AProfilesSettingsAreOwnedByTheProfile) {
    FanController controller;
    FanJob session = clientJob(9, set(1));
    session.session = 9;
    controller.jobEnded(session, engaged({{1, 3300}}));

    FanJob profile = clientJob(4, FanCommand{});
    profile.profile = "quiet";
    profile.command.kind = FanCommand::Kind::profile;
    profile.command.fans = twoFans();
    SetRequest forty;
    forty.percent = 40;
    forty.fan = 0;
    profile.command.sets = {forty};
    EXPECT_EQ(coveredFans(profile.command), std::set<int>{0});
    controller.jobEnded(profile, engaged({{0, 2800}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=40% reasserted=0 owner=profile:quiet | fan1: "
              "setting=50% reasserted=0 owner=session");

    controller.ownerEnded(9);
    SetRequest seventy = forty;
    seventy.percent = 70;
    seventy.fan = 1;
    controller.handOver(1, seventy, "quiet");
    EXPECT_TRUE(controller.ownedBy(9).empty());
    FanJob wake = FanController::reapply({0, 1}, JobOrigin::wake);
    ASSERT_TRUE(controller.resolve(wake));
    ASSERT_EQ(wake.command.sets.size(), 2u);
    EXPECT_EQ(wake.command.sets[1].percent, 70);

    controller.profileEnded("quiet");
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=40% reasserted=0 owner=request | fan1: "
              "setting=70% reasserted=0 owner=request");
}

}  // namespace
}  // namespace fanhelper

namespace fanhelper {
namespace {

// A wake's re-apply that a fault cut (its rollback returned the fan, or could
// not, or the job could not start) keeps the setting its owner's, pending
// (HELD says it is not applied): the look does not count it as taken back, a
// look's retry applies it, and nothing is applied once the owner ended or a
// later command set the fan.
TEST(FanController, AReapplyThatFailedKeepsItsSettingPendingUntilItTakes) {
    auto session = [](uint64_t id, FanCommand command) {
        FanJob job = clientJob(id, std::move(command));
        job.session = id;
        return job;
    };
    FanJobOutcome rolledBack;
    rolledBack.released = {1};
    FanJobOutcome notReturned;
    notReturned.notReturned = {1};
    notReturned.notReturnedWhy = {{1, "write_failed"}};
    for (JobOrigin origin : {JobOrigin::wake, JobOrigin::guardLifted}) {
        for (const FanJobOutcome& failed : {rolledBack, notReturned, FanJobOutcome{}}) {
            SCOPED_TRACE(static_cast<int>(origin));
            FanController controller;
            controller.jobEnded(clientJob(1, set(0)), engaged({{0, 3000}}));
            controller.jobEnded(session(9, set(1)), engaged({{1, 3300}}));
            FanJob job = FanController::reapply({0, 1}, origin);
            ASSERT_TRUE(controller.resolve(job));
            FanJobOutcome outcome = failed;
            outcome.engaged = {{0, 3000}};
            controller.jobEnded(job, outcome);
            EXPECT_EQ(heldReply(controller.held()),
                      "OK held=2 | fan0: setting=50% reasserted=0 owner=request | fan1: "
                      "setting=50% reasserted=0 owner=session applied=no");
            EXPECT_EQ(controller.pending(), std::vector<int>{1});
            const TakeBackFindings findings = controller.lookedAt({{0, 1, 3000}, {1, 0, 1200}}, 10);
            EXPECT_TRUE(findings.reassert.empty() && findings.givenUp.empty() &&
                        findings.setElsewhere.empty());
            // The retry writes the pending setting alone, and again while it
            // fails.
            FanJob retry = FanController::reapply({1}, JobOrigin::unapplied);
            ASSERT_TRUE(controller.resolve(retry));
            ASSERT_EQ(retry.command.sets.size(), 1u);
            EXPECT_EQ(retry.command.sets[0].fan, 1);
            controller.jobEnded(retry, rolledBack);
            EXPECT_EQ(controller.pending(), std::vector<int>{1});
            controller.jobEnded(retry, engaged({{1, 3300}}));
            EXPECT_TRUE(controller.pending().empty());
            EXPECT_EQ(heldReply(controller.held()).find("applied"), std::string::npos);
            FanJob needless = FanController::reapply({0, 1}, JobOrigin::unapplied);
            EXPECT_FALSE(controller.resolve(needless));
        }
    }
    // Its owner ended: nothing is applied, and its hand-back has the fan.
    FanController ended;
    ended.jobEnded(session(9, set(1)), engaged({{1, 3300}}));
    FanJob wake = FanController::reapply({1}, JobOrigin::wake);
    ASSERT_TRUE(ended.resolve(wake));
    ended.jobEnded(wake, rolledBack);
    ended.ownerEnded(9);
    FanJob retry = FanController::reapply(ended.pending(), JobOrigin::unapplied);
    EXPECT_FALSE(ended.resolve(retry));
    EXPECT_EQ(ended.ownedBy(9), std::set<int>{1});
    // A sleep cut it: held as every setting through the sleep, for the wake.
    FanController cut;
    cut.jobEnded(clientJob(1, set(1)), engaged({{1, 3300}}));
    wake = FanController::reapply({1}, JobOrigin::wake);
    ASSERT_TRUE(cut.resolve(wake));
    cut.jobEnded(wake, rolledBack, /*cutBySleep=*/true);
    EXPECT_EQ(heldReply(cut.held()), "OK held=1 | fan1: setting=50% reasserted=0 owner=request");
    EXPECT_TRUE(cut.pending().empty());
    // A later command covers the fan: its setting replaces the pending one.
    FanController later;
    later.jobEnded(clientJob(1, set(1)), engaged({{1, 3300}}));
    wake = FanController::reapply({1}, JobOrigin::wake);
    ASSERT_TRUE(later.resolve(wake));
    later.jobEnded(wake, rolledBack);
    later.jobEnded(clientJob(2, setRpm(1, 2500)), engaged({{1, 2500}}));
    EXPECT_TRUE(later.pending().empty());
}

// A curve's fan is its curve's from the CURVE on, before any step ran: held
// for the curve's owner (a session's end returns it), what it was held at
// kept until a step engages it; a curve that ends first leaves that as it
// was, or nothing held when there was nothing.
TEST(FanController, ACurveTakesItsFanBeforeItsFirstStep) {
    FanController controller;
    controller.jobEnded(clientJob(1, set(0)), engaged({{0, 3000}}));
    controller.curveTakes(0, twoFans()[0], 9, "");
    controller.curveTakes(1, twoFans()[1], 9, "");
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=curve reasserted=0 owner=session | fan1: setting=curve "
              "reasserted=0 owner=session");
    EXPECT_EQ(controller.ownedBy(9), (std::set<int>{0, 1}));
    EXPECT_FALSE(controller.holdsSettings());
    FanJob wake = FanController::reapply({0, 1}, JobOrigin::wake);
    EXPECT_FALSE(controller.resolve(wake));
    // Ended before a step: fan 0 is at the request's setting still, fan 1 at
    // nothing.
    controller.endCurveHold(0);
    controller.endCurveHold(1);
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=1 | fan0: setting=50% reasserted=0 owner=session");
    // A step that failed leaves the fan to its curve, held at nothing: once
    // the curve ends, nothing is held for it.
    controller.curveTakes(1, twoFans()[1], 0, "");
    FanJobOutcome rolledBack;
    rolledBack.released = {1};
    controller.curveStepEnded(curveStep(1, 30), rolledBack);
    EXPECT_EQ(controller.held().count(1), 1u);
    controller.endCurveHold(1);
    EXPECT_EQ(controller.held().count(1), 0u);
    // An older set that ends after the CURVE took its fan leaves the fan the
    // curve's owner's, at the set's setting until a step engages it.
    controller.curveTakes(1, twoFans()[1], 9, "");
    controller.jobEnded(clientJob(3, set(1)), engaged({{1, 3300}}));
    EXPECT_EQ(heldReply(controller.held()),
              "OK held=2 | fan0: setting=50% reasserted=0 owner=session | fan1: setting=curve "
              "reasserted=0 owner=session");
    controller.endCurveHold(1);
    EXPECT_EQ(controller.ownedBy(9), (std::set<int>{0, 1}));
    controller.letGo({1});
    // A fan still being returned stays so until a step engages it.
    FanJobOutcome failedHandBack;
    failedHandBack.notReturned = {1};
    controller.jobEnded(clientJob(2, automaticFan(1)), failedHandBack);
    controller.curveTakes(1, twoFans()[1], 9, "");
    EXPECT_EQ(controller.returning(), std::set<int>{1});
}

}  // namespace
}  // namespace fanhelper
