/*
 * Checks how one fan's target is written and confirmed against a scripted SMC. Each case scripts
 * how the target key answers, runs the write, then compares the failure message, the exact
 * sequence of sleeps and the number of writes that reached the script. Two kinds of waiting are
 * told apart this way: retry pauses after a failed write and polls while the read-back differs. A
 * last test looks at the whole exchange log to see that no other key is used.
 */
#include "fans/target_write.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "smc/parameter_block.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/fans/scripted_smc.h"
#include "tests/unit/fans/sleep_sequence.h"

namespace fanhelper {
namespace {

using testing::FakeClock;
using testing::ScriptedFixture;
using testing::ScriptedSmc;
using testing::Sleeps;

// The index 2 is what the failure messages print as fan=2.
const Fan kFan{2, "F2Ac", "F2Tg", "F2Md", "F2Mn", "F2Mx"};

// A target key that accepts writes but keeps showing `shown`.
std::function<void(ScriptedSmc&)> showsAfterWrite(double shown) {
    // The false in the answer keeps the written value from being stored, so the read-back goes on
    // showing the number set here although the write reports success.
    return [shown](ScriptedSmc& s) {
        s.setNumber("F2Tg", "flt ", shown);
        s.onWrite("F2Tg", [](int, double) { return ScriptedSmc::WriteAnswer{0, 0, false}; });
    };
}

TEST(WriteTargetVerified, Outcomes) {
    struct Case {
        const char* name;
        std::function<void(ScriptedSmc&)> setup;
        double rpm;
        std::string message;  // empty: success
        std::vector<double> sleeps;
        int writes;
    };
    // A read-back that never comes within 30 rpm is polled 17 times, 2.55 s in all, and the target
    // is not written again. One that fits at the first read costs no sleep.
    const Case cases[] = {
        // Within 30 rpm, inclusive on both sides.
        {"25 below", showsAfterWrite(1225), 1250, "", {}, 1},
        {"30 above", showsAfterWrite(1280), 1250, "", {}, 1},
        {"30 below", showsAfterWrite(1220), 1250, "", {}, 1},
        {"31 above", showsAfterWrite(1281), 1250,
         "target_readback_mismatch fan=2 expected=1250 actual=1281", Sleeps().polls(17), 1},
        {"keeps reading 0", showsAfterWrite(0), 1250,
         "target_readback_mismatch fan=2 expected=1250 actual=0", Sleeps().polls(17), 1},
        // fpe2 holds quarters: 1234.6 is stored as 1234.5 and passes.
        {"fpe2 quarter rounding",
         [](ScriptedSmc& s) { s.setNumber("F2Tg", "fpe2", 0); },
         1234.6,
         "",
         {},
         1},
        // The expected value is printed rounded, without decimals.
        {"expected shown rounded", showsAfterWrite(0), 2600.6,
         "target_readback_mismatch fan=2 expected=2601 actual=0", Sleeps().polls(17), 1},
        {"unreadable read-back",
         [](ScriptedSmc& s) {
             s.setNumber("F2Tg", "flt ", 0);
             // A read-back that fails is polled like a wrong one, and the message then shows -1 as
             // the actual speed.
             s.failReads("F2Tg", 0x85);
         },
         1250, "target_readback_mismatch fan=2 expected=1250 actual=-1", Sleeps().polls(17), 1},
        {"refused for lack of privilege",
         [](ScriptedSmc& s) {
             s.setNumber("F2Tg", "flt ", 0);
             // Lack of privilege ends the attempt at once: one write, no retry pause.
             s.onWrite("F2Tg",
                       [](int, double) { return ScriptedSmc::WriteAnswer{kIONotPrivileged}; });
         },
         1250,
         "target_write_failed fan=2 detail=root_required",
         {},
         1},
        // The SMC class refuses before sending anything, ten times.
        {"type that cannot be encoded",
         [](ScriptedSmc& s) {
             // Nothing reaches the script here, so the write count is 0 although ten tries were
             // made, each followed by its pause.
             s.setRaw("F2Tg", "ch8*", 4, 0x80, {0, 0, 0, 0});
         },
         1250, "target_write_failed fan=2 detail=bad_data_unsupported_type_ch8*_for_F2Tg",
         Sleeps().retryPauses(10), 0},
        // Refused nine times, taken on the tenth try.
        {"taken on the tenth try",
         [](ScriptedSmc& s) {
             s.setNumber("F2Tg", "flt ", 0);
             // The count nth starts at 1, so tries 1 to 9 are refused and leave nine pauses; the
             // tenth is stored and reads back at once.
             s.onWrite("F2Tg", [](int nth, double) {
                 return ScriptedSmc::WriteAnswer{0, static_cast<uint8_t>(nth < 10 ? 0x85 : 0)};
             });
         },
         1250, "", Sleeps().retryPauses(9), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        ScriptedFixture f;
        c.setup(*f.script);
        // Stays empty unless a failure is thrown, which is how a case with an empty message stands
        // for success.
        std::string message;
        try {
            writeTargetVerified(*f.smc, kFan, c.rpm);
        } catch (const FanFailure& failure) {
            message = failure.message;
        }
        EXPECT_EQ(message, c.message);
        // Compares the sleeps one by one and not just their sum, so a poll in place of a retry
        // pause would show.
        EXPECT_EQ(clock.sleeps(), c.sleeps);
        EXPECT_EQ(f.script->writesTo("F2Tg").size(), static_cast<size_t>(c.writes));
    }
}

TEST(WriteTargetVerified, TouchesNeitherModeNorUnlockKey) {
    FakeClock clock;
    ScriptedFixture f;
    f.script->setNumber("F2Tg", "flt ", 0);
    f.script->setNumber("F2Md", "ui8 ", 1);
    f.script->setNumber("Ftst", "ui8 ", 1);
    // Refusing each write takes the function through all its tries to the failure, the path where
    // a fallback to the mode or unlock key would show up.
    f.script->onWrite("F2Tg", [](int, double) { return ScriptedSmc::WriteAnswer{0, 0x85}; });
    EXPECT_THROW(writeTargetVerified(*f.smc, kFan, 3000), FanFailure);
    // The log is checked for any exchange, so even a read of another key would fail the test.
    for (const auto& exchange : f.script->log()) {
        EXPECT_EQ(exchange.key, "F2Tg");
    }
}

}  // namespace
}  // namespace fanhelper
