/*
 * Tests how a fan is brought into manual mode, from the retried write and the wait for a value up
 * to the whole sequence with its Ftst unlock. A scripted SMC decides what each write answers and
 * what each read shows, and a fake clock records the pauses. Comparing those pauses exactly tells
 * which path was taken and how many tries it made, so a change to a timeout, a pause or a retry
 * count shows up here.
 */
#include "fans/manual_mode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/fans/scripted_smc.h"
#include "tests/unit/fans/sleep_sequence.h"

namespace fanhelper {
namespace {

using ::testing::ElementsAre;
using testing::FakeClock;
using ::testing::IsEmpty;
using testing::ScriptedFixture;
using testing::ScriptedSmc;
using testing::Sleeps;

// The three values of an answer are the call's return code, the SMC's result byte and whether the
// written value takes hold. With a failing result nothing is stored: an unlock refused this way
// leaves Ftst at 0 in the table further down.
ScriptedSmc::WriteAnswer failWith(uint8_t result) {
    return {0, result, true};
}
// Here the call itself fails, not the SMC's result byte. This is the failure reported as
// root_required.
ScriptedSmc::WriteAnswer notPrivileged() {
    return {kIONotPrivileged, 0, true};
}
// Accepted without an error, yet the key keeps its value. Reading the key back is the one way to
// notice it.
ScriptedSmc::WriteAnswer ignored() {
    return {0, 0, false};
}

TEST(WriteWithRetry, TriesAtLeastOnceAndPausesAfterEveryFailure) {
    struct Case {
        const char* name;
        int attempts;
        int succeedOnTry;  // 0: never
        int expectedTries;
        std::vector<double> sleeps;
        std::string outcome;
    };
    const Case cases[] = {
        // A count below one still tries once, and pauses after that failure.
        {"zero attempts", 0, 0, 1, Sleeps().retryPauses(1), "smc_result_0x86"},
        {"negative attempts", -4, 0, 1, Sleeps().retryPauses(1), "smc_result_0x86"},
        // Three failures: three pauses, the third error is returned.
        {"three failures", 3, 0, 3, Sleeps().retryPauses(3), "smc_result_0x88"},
        // Success ends the tries at once, with no pause after it.
        {"success on the second try", 5, 2, 2, Sleeps().retryPauses(1), "ok"},
        {"success at once", 5, 1, 1, {}, "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedFixture f;
        f.script->setNumber("F0Tg", "flt ", 0);
        const int succeedOn = c.succeedOnTry;
        f.script->onWrite("F0Tg", [succeedOn](int nth, double) {
            // Tries count from 1, so a succeedOn of 0 matches none of them. Each failure has its
            // own code, 0x86 for the first try and 0x88 for the third, which shows that the last
            // error is the one returned.
            return nth == succeedOn ? ScriptedSmc::WriteAnswer{}
                                    : failWith(static_cast<uint8_t>(0x85 + nth));
        });
        auto outcome = writeWithRetry(*f.smc, "F0Tg", 2000, c.attempts);
        EXPECT_EQ(describe(outcome), c.outcome);
        EXPECT_EQ(f.script->writesTo("F0Tg").size(), static_cast<size_t>(c.expectedTries));
        EXPECT_EQ(clock.sleeps(), c.sleeps);
    }
}

// Another try would lack the same privilege, so four of the five attempts are left unused and no
// pause is made.
TEST(WriteWithRetry, PrivilegeFailureReturnsAtOnce) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("F0Md", "ui8 ", 0);
    f.script->onWrite("F0Md", [](int, double) { return notPrivileged(); });
    auto outcome = writeWithRetry(*f.smc, "F0Md", 1, 5);
    EXPECT_EQ(describe(outcome), "root_required");
    EXPECT_EQ(f.script->writesTo("F0Md").size(), 1u);
    EXPECT_THAT(clock.sleeps(), IsEmpty());
}

TEST(WaitForNumber, PollsUntilTheDeadline) {
    struct Case {
        const char* name;
        std::function<std::optional<double>(int)> reads;  // nth read -> shown value
        double timeout;
        bool settled;
        std::vector<double> sleeps;
    };
    // A poll is 0.15 s, and the deadline is checked after the pause. A 1.6 s window thus takes
    // eleven: ten end at 1.5 s, the eleventh at 1.65 s. For 2.5 s it is seventeen, as sixteen end
    // at 2.4 s.
    const Case cases[] = {
        // A timeout of 0 still reads once, then pauses once before giving up.
        {"timeout zero, no match", [](int) { return 0.0; }, 0, false, Sleeps().polls(1)},
        {"timeout zero, match", [](int) { return 1.0; }, 0, true, {}},
        // The tolerance is inclusive: 1.5 is within 0.5 of 1.
        {"bound itself matches", [](int) { return 1.5; }, 1.6, true, {}},
        // The third read matches: two polls.
        {"third read", [](int nth) { return nth < 3 ? 0.0 : 1.0; }, 1.6, true, Sleeps().polls(2)},
        // 0.75 s is five polls: the fifth pause reaches the deadline itself.
        {"0.75 window", [](int) { return 0.0; }, 0.75, false, Sleeps().polls(5)},
        {"1.6 window", [](int) { return 0.0; }, 1.6, false, Sleeps().polls(11)},
        {"2.5 window", [](int) { return 0.0; }, 2.5, false, Sleeps().polls(17)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedFixture f;
        f.script->setNumber("F0Md", "flt ", 0);
        f.script->onRead("F0Md", c.reads);
        EXPECT_EQ(waitForNumber(*f.smc, "F0Md", 1, 0.5, c.timeout), c.settled);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
    }
}

TEST(WaitForNumber, UnreadableKeyCountsAsNotYetThere) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("F0Md", "flt ", 1);
    f.script->onRead("F0Md", [](int nth) { return nth < 3 ? std::optional<double>() : 1.0; });
    f.script->failReads("F0Tg", 0x85);
    // A failing read does not end the wait early: the 0.3 s window is used up in two polls.
    EXPECT_FALSE(waitForNumber(*f.smc, "F0Tg", 1, 0.5, 0.3));
    EXPECT_EQ(clock.sleeps(), std::vector<double>(Sleeps().polls(2)));
    // F9Md does not exist and the awaited value is 0, so a missing key must not pass for one that
    // reads 0.
    EXPECT_FALSE(waitForNumber(*f.smc, "F9Md", 0, 0.5, 0));
}

TEST(ClearFtstIfHeld, ReleasesOnlyAHeldKey) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSmc&)> setup;
        std::vector<double> writes;
    };
    // A key counts as held above 0.5. One that is missing or does not decode to a number is not
    // written, since nothing shows that it is held.
    const Case cases[] = {
        {"held at 1", [](ScriptedSmc& s) { s.setNumber("Ftst", "ui8 ", 1); }, {0}},
        {"held at 0.6", [](ScriptedSmc& s) { s.setNumber("Ftst", "flt ", 0.6); }, {0}},
        {"released", [](ScriptedSmc& s) { s.setNumber("Ftst", "ui8 ", 0); }, {}},
        // 0.5 is not above 0.5.
        {"exactly 0.5", [](ScriptedSmc& s) { s.setNumber("Ftst", "flt ", 0.5); }, {}},
        {"missing", [](ScriptedSmc&) {}, {}},
        {"undecodable", [](ScriptedSmc& s) { s.setRaw("Ftst", "ch8*", 1, 0x80, {0x01}); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedFixture f;
        c.setup(*f.script);
        clearFtstIfHeld(*f.smc);
        EXPECT_EQ(f.script->writesTo("Ftst"), c.writes);
    }
}

// The failure is not raised: the call comes back after its third try, having paused after each
// one.
TEST(ClearFtstIfHeld, GivesUpAfterThreeTries) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("Ftst", "ui8 ", 1);
    f.script->onWrite("Ftst", [](int, double) { return failWith(0x85); });
    clearFtstIfHeld(*f.smc);
    EXPECT_EQ(f.script->writesTo("Ftst"), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(clock.sleeps(), std::vector<double>(Sleeps().retryPauses(3)));
}

// The scripts below set just the mode key of this fan, as engaging manual mode does not need its
// speed, target or limits.
Fan fanZero() {
    return Fan{0, "F0Ac", "F0Tg", "F0Md", "F0Mn", "F0Mx"};
}

// The path under test: a mode near 1 is left alone. Otherwise 1 is written plainly and awaited,
// and if that fails and Ftst exists, Ftst is set to 1, a 3 s pause follows and the mode is written
// up to thirty times more. The result tells whether the unlock was used.
TEST(EngageManual, Outcomes) {
    struct Case {
        const char* name;
        // Applied to a machine with F0Md ("flt ", 0) and Ftst ("ui8 ", 0).
        std::function<void(ScriptedSmc&)> setup;
        std::optional<bool> unlocked;  // nothing: it raises `message`
        std::string message;
        std::vector<double> sleeps;
        int modeWrites;
        std::optional<double> ftstAfter;  // nothing: Ftst missing
    };
    // Keeps the key a float, so a case can put the mode between whole numbers. The value is
    // captured by copy because the setup runs after this call has returned.
    auto mode = [](double value) {
        return [value](ScriptedSmc& s) { s.setNumber("F0Md", "flt ", value); };
    };
    // In the expected pauses, eleven polls are a plain write that was accepted but did not show,
    // and 3.0 is the pause after the unlock. The write counts include the plain write, so 31 is
    // that one and thirty unlocked ones.
    const Case cases[] = {
        // Strictly within 0.5 of 1: already manual, nothing written.
        {"already 1", mode(1), false, "", {}, 0, 0},
        {"already 1.3", mode(1.3), false, "", {}, 0, 0},
        {"already 0.6", mode(0.6), false, "", {}, 0, 0},
        // On the bound: written; 0.5 then reads 1.
        {"bound 0.5 is written", mode(0.5), false, "", {}, 1, 0},
        // Held by the system, a plain write may read back as manual once and
        // be taken back: the unlock comes first, with no plain write.
        {"system mode 3 goes straight to the unlock", mode(3), true, "", Sleeps().then(3.0), 1, 1},
        // Without Ftst the plain write is all there is.
        {"system mode 3 without Ftst is written",
         [](ScriptedSmc& s) {
             s.setNumber("F0Md", "flt ", 3);
             s.remove("Ftst");
         },
         false,
         "",
         {},
         1,
         std::nullopt},
        // 1.5 is written, the write changes nothing, and the inclusive wait
        // accepts 1.5.
        {"bound 1.5 is written and then accepted",
         [](ScriptedSmc& s) {
             s.setNumber("F0Md", "flt ", 1.5);
             s.onWrite("F0Md", [](int, double) { return ignored(); });
         },
         false,
         "",
         {},
         1,
         0},
        // The mode shows on the third read of the wait: two polls, no Ftst.
        {"plain write settles on the third read",
         [](ScriptedSmc& s) {
             // The first read is the check before the write, so reads two and three are the wait's
             // first two. From the fourth on nothing is scripted and the stored value shows, which
             // the write has made 1.
             s.onRead("F0Md",
                      [](int nth) { return nth <= 3 ? std::optional<double>(0) : std::nullopt; });
         },
         false, "", Sleeps().polls(2), 1, 0},
        // No Ftst and a mode that does not take: the detail is "ok".
        {"never settles without Ftst",
         [](ScriptedSmc& s) {
             s.remove("Ftst");
             s.onWrite("F0Md", [](int, double) { return ignored(); });
         },
         std::nullopt, "mode_write_failed fan=0 detail=ok key=F0Md", Sleeps().polls(11), 1,
         std::nullopt},
        {"mode key missing, no Ftst",
         [](ScriptedSmc& s) {
             s.remove("Ftst");
             // The write fails on the missing key before a write command is sent, hence no writes.
             // A failed write is not waited for, hence no polls.
             s.remove("F0Md");
         },
         std::nullopt,
         "mode_write_failed fan=0 detail=key_not_found_F0Md key=F0Md",
         {},
         0,
         std::nullopt},
        {"plain write refused for lack of privilege",
         [](ScriptedSmc& s) { s.onWrite("F0Md", [](int, double) { return notPrivileged(); }); },
         std::nullopt,
         "root_required",
         {},
         1,
         0},
        // Any other refusal goes on to the unlock.
        {"plain write refused, unlocked write takes",
         [](ScriptedSmc& s) {
             // The refused plain write skips its wait, so the one pause is the 3 s after the
             // unlock. The second write then takes and reads back at once.
             s.onWrite("F0Md", [](int nth, double) {
                 return nth == 1 ? failWith(0x85) : ScriptedSmc::WriteAnswer{};
             });
         },
         true, "", Sleeps().then(3.0), 2, 1},
        {"unlock refused for lack of privilege",
         [](ScriptedSmc& s) {
             // Lack of privilege ends the unlock at its first try, so no retry pause follows the
             // eleven polls of the plain write.
             s.onWrite("F0Md", [](int, double) { return ignored(); });
             s.onWrite("Ftst", [](int, double) { return notPrivileged(); });
         },
         std::nullopt, "unlock_failed fan=0 detail=root_required", Sleeps().polls(11), 1, 0},
        {"unlock refused five times",
         [](ScriptedSmc& s) {
             s.onWrite("F0Md", [](int, double) { return ignored(); });
             s.onWrite("Ftst", [](int, double) { return failWith(0x85); });
         },
         std::nullopt, "unlock_failed fan=0 detail=smc_result_0x85",
         Sleeps().polls(11).retryPauses(5), 1, 0},
        // The plain write and four unlocked attempts do not take; the fifth
        // does. Ftst stays at 1.
        {"settles on the fifth unlocked attempt",
         [](ScriptedSmc& s) {
             // The first write is the plain one, so the sixth is the fifth unlocked attempt.
             s.onWrite("F0Md", [](int nth, double) {
                 return nth == 6 ? ScriptedSmc::WriteAnswer{} : ignored();
             });
         },
         true, "", Sleeps().polls(11).then(3.0).unsettledUnlockedAttempts(4), 6, 1},
        {"never settles after the unlock",
         [](ScriptedSmc& s) { s.onWrite("F0Md", [](int, double) { return ignored(); }); },
         std::nullopt, "thermal_manager_rejected fan=0 detail=ok",
         Sleeps().polls(11).then(3.0).unsettledUnlockedAttempts(30), 31, 1},
        // The thirtieth unlocked write (the 31st in all) is refused: its
        // error is the detail, and a refused write waits for nothing.
        {"thirtieth unlocked write refused",
         [](ScriptedSmc& s) {
             // A pause of 0.15 s follows even this last refusal, although no further attempt is
             // made.
             s.onWrite("F0Md",
                       [](int nth, double) { return nth == 31 ? failWith(0x85) : ignored(); });
         },
         std::nullopt, "thermal_manager_rejected fan=0 detail=smc_result_0x85",
         Sleeps().polls(11).then(3.0).unsettledUnlockedAttempts(29).then(0.15), 31, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedFixture f;
        // The defaults come before the case's setup, so that a case can replace or remove them.
        f.script->setNumber("F0Md", "flt ", 0);
        f.script->setNumber("Ftst", "ui8 ", 0);
        c.setup(*f.script);
        ModeWrites writes;
        std::optional<bool> unlocked;
        std::string message;
        // A failure leaves unlocked empty and a success leaves message empty, so the two checks
        // below also catch a case that ends the other way.
        try {
            unlocked = engageManual(*f.smc, fanZero(), writes);
        } catch (const FanFailure& failure) {
            message = failure.message;
        }
        EXPECT_EQ(unlocked, c.unlocked);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        auto modeWrites = f.script->writesTo("F0Md");
        EXPECT_EQ(modeWrites.size(), static_cast<size_t>(c.modeWrites));
        // Whatever the outcome, the mode is written as 1 alone: a failed engagement does not put
        // the fan back to automatic itself.
        for (double written : modeWrites) {
            EXPECT_EQ(written, 1);
        }
        // After a rejection that follows the unlock, Ftst is still 1. Releasing it is left to the
        // caller.
        EXPECT_EQ(f.script->number("Ftst"), c.ftstAfter);
    }
}

TEST(EngageManual, PrivilegeFailureIsReportedBeforeFtstIsLookedAt) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("F0Md", "ui8 ", 0);
    f.script->setNumber("Ftst", "ui8 ", 0);
    f.script->onWrite("F0Md", [](int, double) { return notPrivileged(); });
    ModeWrites writes;
    EXPECT_THROW(engageManual(*f.smc, fanZero(), writes), FanFailure);
    // No exchange of any kind may name Ftst. With mode 0 the plain write comes first, and its lack
    // of privilege ends the attempt there.
    for (const auto& exchange : f.script->log()) {
        EXPECT_NE(exchange.key, "Ftst");
    }
}

TEST(EngageManual, UnlockWriteSetsFtstToOne) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("F0Md", "ui8 ", 0);
    f.script->setNumber("Ftst", "ui8 ", 0);
    // The plain write changes nothing, which forces the unlock; the first write after it takes.
    f.script->onWrite(
        "F0Md", [](int nth, double) { return nth == 1 ? ignored() : ScriptedSmc::WriteAnswer{}; });
    ModeWrites writes;
    EXPECT_TRUE(engageManual(*f.smc, fanZero(), writes));
    // A single write of 1 and no later 0: Ftst stays held once the fan is manual.
    EXPECT_THAT(f.script->writesTo("Ftst"), ElementsAre(1));
    EXPECT_EQ(f.script->number("F0Md"), 1);
}

}  // namespace
}  // namespace fanhelper
