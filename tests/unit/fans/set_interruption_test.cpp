// A stop request (a signal) during a set, delivered at every pause of it.
#include "fans/set_interruption.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "sim/simulated_machine.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"
#include "tests/unit/fans/machine_fixture.h"

namespace fanhelper {
namespace {

using testing::MachineFixture;

/// A fake clock that requests a stop when its `stopAt`-th sleep begins, as a
/// signal arriving during that pause would (0: never).
class StoppingClock final : public Clock {
  public:
    explicit StoppingClock(int stopAt) : stopAt_(stopAt) { setCurrentClock(this); }
    ~StoppingClock() override {
        setCurrentClock(nullptr);
        clearStopRequest();
    }
    double now() override { return now_; }
    void sleepFor(double seconds) override {
        if (++sleeps_ == stopAt_) {
            requestStop(SIGINT);
        }
        now_ += seconds > 0 ? seconds : 0;
    }
    int sleeps() const { return sleeps_; }

  private:
    int stopAt_;
    int sleeps_ = 0;
    double now_ = 1000;
};

struct Settled {
    double mode0, mode1, unlock;
};

Settled readNow(SMC& smc) {
    return {smc.readNumber("F0md").value_or(-1), smc.readNumber("F1md").value_or(-1),
            smc.readNumber("Ftst").value_or(-1)};
}

// Modes show 0.3 s after their write on this machine.
Settled settle(SMC& smc) {
    sleepFor(1);
    return readNow(smc);
}

std::string edited(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& edits) {
    for (const auto& [from, to] : edits) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

/// How many pauses `request` takes on `machine` when nothing stops it.
int pausesOfAWholeSet(const std::string& machine, const SetRequest& request) {
    StoppingClock clock(0);
    MachineFixture m(machine);
    EXPECT_TRUE(performSet(*m.smc, discoverFans(*m.smc), request).ok());
    return clock.sleeps();
}

// The default machine takes its fan modes only after the Ftst unlock, so a
// set goes through every kind of step: plain write, unlock, pause, unlocked
// attempts, target write and read-back. Its modes show 0.3 s after their
// write, yet once the set has returned, however it was stopped, every mode
// reads automatic and Ftst is released: the rollback waits for its writes to
// show before it judges whether the unlock is still needed.
TEST(SetInterruption, AStopAtAnyPauseLeavesEveryFanAutomaticAndFtstReleasedOnReturn) {
    FANHELPER_REQUIRE_ROOT();
    const SetRequest requests[] = {
        {60, std::nullopt, std::nullopt},
        {50, std::nullopt, 0},
        {50, std::nullopt, 1},
    };
    for (const SetRequest& request : requests) {
        SCOPED_TRACE(request.fan ? "fan " + std::to_string(*request.fan) : "every fan");
        const int pauses = pausesOfAWholeSet(defaultMachineText(), request);
        ASSERT_GT(pauses, 10);
        for (int stopAt = 1; stopAt <= pauses; ++stopAt) {
            SCOPED_TRACE("stop at pause " + std::to_string(stopAt));
            StoppingClock clock(stopAt);
            MachineFixture m(defaultMachineText());
            auto result = performSet(*m.smc, discoverFans(*m.smc), request);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, "interrupted");
            const Settled after = readNow(*m.smc);
            EXPECT_EQ(after.mode0, 0);
            EXPECT_EQ(after.mode1, 0);
            EXPECT_EQ(after.unlock, 0);
        }
    }
}

// Ftst is released only when this run set it: one left by an earlier set
// stays, while the fans this run engaged go back.
TEST(SetInterruption, AnFtstHeldBeforeTheRunStaysHeld) {
    FANHELPER_REQUIRE_ROOT();
    StoppingClock clock(3);
    MachineFixture m(
        edited(defaultMachineText(), {{"key Ftst   type=\"ui8 \" size=1 attr=0xd4 value=0",
                                       "key Ftst   type=\"ui8 \" size=1 attr=0xd4 value=1"}}));
    auto result = performSet(*m.smc, discoverFans(*m.smc), 60);
    ASSERT_FALSE(result.ok());
    const Settled after = settle(*m.smc);
    EXPECT_EQ(after.mode0, 0);
    EXPECT_EQ(after.mode1, 0);
    EXPECT_EQ(after.unlock, 1);
}

// On a machine that forces fans through FS!, a stop at any pause clears the
// bits of the fans the set forced and keeps the others (bit 15 here), and the
// mask reads so when the set returns. The targets show 1 s after their write,
// so the read-backs pause too, the last fan's included: a stop heard only
// there must still undo the whole set. Where the mask itself shows writes
// late, one write per fan would read the old mask twice and the second would
// undo the first.
TEST(SetInterruption, AStopOnTheBitmaskMachineHandsTheMaskBackAsItWas) {
    FANHELPER_REQUIRE_ROOT();
    const std::string example =
        testing::readFileText(testing::sourceDir() + "/examples/machines/intel-fs-bitmask.machine")
            .value_or("");
    const std::string slowTargets = edited(example, {{"clamp=0..3000", "clamp=0..3000 delay=1"},
                                                     {"clamp=0..2200", "clamp=0..2200 delay=1"},
                                                     {"bytes=0000", "bytes=8000"}});
    const std::string slowMask = edited(slowTargets, {{"bytes=8000", "bytes=8000 delay=0.3"}});
    struct Variant {
        const char* name;
        std::string text;
    };
    for (const Variant& variant :
         {Variant{"mask shows at once", slowTargets}, Variant{"mask shows late", slowMask}}) {
        SCOPED_TRACE(variant.name);
        const std::string& text = variant.text;
        const int pauses = pausesOfAWholeSet(text, {60, std::nullopt, std::nullopt});
        ASSERT_GE(pauses, 2);
        for (int stopAt = 1; stopAt <= pauses; ++stopAt) {
            SCOPED_TRACE("stop at pause " + std::to_string(stopAt));
            StoppingClock clock(stopAt);
            MachineFixture m(text);
            auto result = performSet(*m.smc, discoverFans(*m.smc), 60);
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, "interrupted");
            EXPECT_EQ(m.smc->readNumber("FS! "), 0x8000);
            sleepFor(1);
            EXPECT_EQ(m.smc->readNumber("FS! "), 0x8000) << "a write still pending";
        }
    }
}

// On the machine whose thermal manager takes a plain write back, the set
// passes through the take-back and a second engagement. The targets show
// 0.3 s after their write, so the read-backs pause too. A stop at any pause
// leaves no fan manual (back with 0, which the machine shows as 3, or never
// taken) and Ftst released.
TEST(SetInterruption, AStopAroundATakeBackLeavesNoFanManual) {
    FANHELPER_REQUIRE_ROOT();
    std::string text =
        testing::readFileText(testing::sourceDir() + "/examples/machines/reclaims-manual.machine")
            .value_or("");
    for (const std::string clamp : {"clamp=0..6000", "clamp=0..6500"}) {
        const size_t at = text.find(clamp);
        ASSERT_NE(at, std::string::npos) << clamp;
        text.replace(at, clamp.size(), clamp + " delay=0.3");
    }
    int pausesOfAWholeSet = 0;
    {
        StoppingClock clock(0);
        MachineFixture m(text);
        ASSERT_TRUE(performSet(*m.smc, discoverFans(*m.smc), 60).ok());
        pausesOfAWholeSet = clock.sleeps();
    }
    // Two read-backs of fan 0 with the pause after the unlock between them
    // (the second finds its target written already), one of fan 1.
    ASSERT_EQ(pausesOfAWholeSet, 5);
    for (int stopAt = 1; stopAt <= pausesOfAWholeSet; ++stopAt) {
        SCOPED_TRACE("stop at pause " + std::to_string(stopAt));
        StoppingClock clock(stopAt);
        MachineFixture m(text);
        auto result = performSet(*m.smc, discoverFans(*m.smc), 60);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "interrupted");
        const Settled after = settle(*m.smc);
        EXPECT_NE(after.mode0, 1);
        EXPECT_NE(after.mode1, 1);
        EXPECT_EQ(after.unlock, 0);
    }
}

// A return to automatic is what a stop wants done: it runs to its end.
TEST(SetInterruption, AutoIsNotStopped) {
    FANHELPER_REQUIRE_ROOT();
    StoppingClock clock(0);
    MachineFixture m(defaultMachineText());
    const auto fans = discoverFans(*m.smc);
    ASSERT_TRUE(performSet(*m.smc, fans, 60).ok());
    requestStop(SIGTERM);
    EXPECT_EQ(performAuto(*m.smc, fans).value(), "OK fans=automatic");
    const Settled after = settle(*m.smc);
    EXPECT_EQ(after.mode0, 0);
    EXPECT_EQ(after.mode1, 0);
    EXPECT_EQ(after.unlock, 0);
}

}  // namespace
}  // namespace fanhelper
