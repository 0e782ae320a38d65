/*
 * Gives the simulator short machine descriptions and checks, through the SMC class, what the
 * fields of a key's record do to information, reads and writes. Many tests write a value and read
 * it back, because a write can be answered with success while its value is dropped, changed,
 * delayed or later taken back. Timed fields run on a FakeClock that the tests move by hand. What a
 * refusal looks like depends on the effective uid, so tests either work out the expected error
 * from it or require root. The last test puts the fields together on the built-in default machine.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"
#include "tests/unit/sim/sim_test_support.h"

namespace fanhelper::testing {
namespace {

TEST(MachineFields, InfoAndReadAnswerTheRecord) {
    auto smc = smcOver(
        "machine model=\"Mac99,1\"\n"
        "key F0Tg type=fpe2 size=2 attr=0xd4 value=1250\n"
        "key \"FS! \" type=ui16 size=2 attr=0x80 bytes=0102\n");
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->machineModel(), "Mac99,1");

    auto info = smc->info("F0Tg");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value(), (SMCKeyInfo{2, fourCharCode("fpe2"), "fpe2", 0xd4}));

    auto value = smc->read("F0Tg");
    ASSERT_TRUE(value.ok());
    // fpe2 keeps two fraction bits, high byte first: 1250 * 4 = 5000 = 0x1388.
    EXPECT_EQ(value.value().bytes, (Bytes{0x13, 0x88}));

    auto raw = smc->read("FS! ");
    ASSERT_TRUE(raw.ok());
    // Data given with bytes= comes back in the order written, with no conversion for the type.
    EXPECT_EQ(raw.value().bytes, (Bytes{0x01, 0x02}));
    EXPECT_EQ(raw.value().type, "ui16");
}

TEST(MachineFields, UnlistedKeyIsNotFound) {
    auto smc = smcOver("key FNum type=\"ui8 \" size=1 value=2\n");
    ASSERT_TRUE(smc);
    auto info = smc->info("F0Ac");
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error().description(), "key_not_found_F0Ac");
    // Without a machine line there is no model at all, not an empty or default one.
    EXPECT_EQ(smc->machineModel(), std::nullopt);
}

TEST(MachineFields, KeysLongerThanTheValueAreaReadAsThirtyTwoBytes) {
    auto smc = smcOver(
        "key Long type=\"ch8*\" size=40\n"
        "key Zero type=\"ch8*\" size=0 bytes=\n");
    ASSERT_TRUE(smc);
    auto longValue = smc->read("Long");
    ASSERT_TRUE(longValue.ok());
    // The record says 40 bytes, but the read succeeds with 32, so the length of a value can be
    // less than the key's listed size.
    EXPECT_EQ(longValue.value().bytes.size(), 32u);
    auto zero = smc->read("Zero");
    ASSERT_TRUE(zero.ok());
    // A size of 0 is a successful read with no bytes, not an error.
    EXPECT_TRUE(zero.value().bytes.empty());
}

TEST(MachineFields, ResultBytesAndCallErrorsAreAnsweredPerCommand) {
    auto smc = smcOver(
        "key Info type=\"ui8 \" size=1 info-result=0x85\n"
        "key Read type=\"ui8 \" size=1 read-result=0x86\n"
        "key Wrte type=\"ui8 \" size=1 write-result=0x87\n"
        "key Call type=\"ui8 \" size=1 call-error=0xe00002bc\n"
        "key Ftst type=\"ui8 \" size=1 write-call-error=0xe00002c1\n"
        "key Rcal type=\"ui8 \" size=1 read-call-error=-536870212\n"
        "key Ical type=\"ui8 \" size=1 info-call-error=0xe00002c7\n");
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->info("Info").error().description(), "smc_result_0x85");
    // Information for this key still succeeds, so the error on the next line comes from the read
    // command itself.
    EXPECT_TRUE(smc->info("Read").ok());
    EXPECT_EQ(smc->read("Read").error().description(), "smc_result_0x86");
    EXPECT_TRUE(smc->read("Wrte").ok());
    EXPECT_EQ(smc->write("Wrte", 1).error().description(), "smc_result_0x87");
    EXPECT_EQ(smc->readNumber("Wrte"), 0) << "a refused write changes nothing";
    // The cast is needed because the literal does not fit a signed 32-bit integer: 0xe00002bc is
    // 3758097084, and less 2^32 that is -536870212, the number the Rcal record gives in decimal.
    EXPECT_EQ(smc->info("Call").error(), SMCError::callFailed(static_cast<int32_t>(0xe00002bc)));
    EXPECT_EQ(smc->read("Call").error(), SMCError::callFailed(static_cast<int32_t>(0xe00002bc)));
    // An error for one command leaves the others answered.
    EXPECT_TRUE(smc->read("Ftst").ok());
    // This call error does not surface as callFailed: root gets a refusal naming the key, other
    // users get notPrivileged.
    EXPECT_EQ(smc->write("Ftst", 1).error(),
              geteuid() == 0 ? SMCError::refused("Ftst") : SMCError::notPrivileged());
    EXPECT_TRUE(smc->info("Rcal").ok());
    EXPECT_EQ(smc->read("Rcal").error(), SMCError::callFailed(-536870212));
    EXPECT_EQ(smc->info("Ical").error(), SMCError::callFailed(static_cast<int32_t>(0xe00002c7)));
}

TEST(MachineFields, RefusedMarksWithholdEachCommandFromEveryCaller) {
    auto smc = smcOver(
        "key Tinf type=sp78 size=2 value=40 refused=info\n"
        "key Trd_ type=sp78 size=2 value=40 refused=read\n"
        "key F0Tg type=\"flt \" size=4 value=0 refused=write\n"
        "key F0md type=\"ui8 \" size=1 value=0 refused=write,info,read\n");
    ASSERT_TRUE(smc);
    // Refused as such to root; to anyone else the same answer asks for root.
    auto refusal = [](const char* key) {
        return geteuid() == 0 ? SMCError::refused(key) : SMCError::notPrivileged();
    };
    EXPECT_EQ(smc->info("Tinf").error(), refusal("Tinf"));
    EXPECT_EQ(smc->read("Tinf").error(), refusal("Tinf")) << "a read asks key information first";
    EXPECT_TRUE(smc->info("Trd_").ok());
    EXPECT_EQ(smc->read("Trd_").error(), refusal("Trd_"));
    // Only writes are withheld here, so the value can be read before and after to show that it did
    // not move.
    EXPECT_EQ(smc->readNumber("F0Tg"), 0);
    EXPECT_EQ(smc->write("F0Tg", 2000).error(), refusal("F0Tg"));
    EXPECT_EQ(smc->readNumber("F0Tg"), 0) << "a refused write changes nothing";
    EXPECT_EQ(smc->info("F0md").error(), refusal("F0md"));
}

TEST(MachineFields, LockedByTakesWritesOnlyWhileTheLockIsHeld) {
    auto smc = smcOver(
        "key F0md type=\"ui8 \" size=1 value=0 locked-by=Ftst\n"
        "key Ftst type=\"ui8 \" size=1 value=0\n");
    ASSERT_TRUE(smc);
    EXPECT_TRUE(smc->write("F0md", 1).ok()) << "a locked write is answered with success";
    // The success above says nothing about whether the mode took; reading it back is the only sign
    // of the lock.
    EXPECT_EQ(smc->readNumber("F0md"), 0);
    // The lock key must hold its value before the mode is written again.
    ASSERT_TRUE(smc->write("Ftst", 1).ok());
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 1);
}

// The thermal manager takes a fan handed back with 0 into its own mode, even
// while the lock would refuse a write; a manual mode still needs the unlock.
TEST(MachineFields, SystemModeHoldsAWrittenZeroAtItsOwnMode) {
    auto smc = smcOver(
        "key F0md type=\"ui8 \" size=1 value=3 locked-by=Ftst system-mode=3\n"
        "key Ftst type=\"ui8 \" size=1 value=0\n");
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 3) << "locked";
    ASSERT_TRUE(smc->write("Ftst", 1).ok());
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    // The unlock is released first, so the 0 below is written under the closed lock. It still has
    // an effect: the mode goes from 1 to 3, whereas the locked write of 1 further up changed
    // nothing.
    ASSERT_TRUE(smc->write("Ftst", 0).ok());
    ASSERT_TRUE(smc->write("F0md", 0).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 3) << "a written 0 becomes 3, unlocked or not";
    // Unlocked again, so that the 2 is not stopped by the lock and the test shows what system-mode
    // does to a value other than 0.
    ASSERT_TRUE(smc->write("Ftst", 1).ok());
    ASSERT_TRUE(smc->write("F0md", 2).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 2) << "only 0 is taken over";
}

// The thermal manager of newer Apple silicon takes a plain manual write and
// reclaims the fan a moment later, unless the unlock is held.
TEST(MachineFields, AReclaimTakesAWrittenModeBackAfterItsReads) {
    auto smc = smcOver(
        "key F0md type=\"ui8 \" size=1 value=0 system-mode=3 reclaim-after-reads=2 "
        "reclaim-unless=Ftst\n"
        "key F0Ac type=\"ui8 \" size=1 follows=F0md\n"
        "key Ftst type=\"ui8 \" size=1 value=0\n");
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    // Key information and a key that follows it count no read.
    EXPECT_TRUE(smc->info("F0md").ok());
    // F0Ac has no value of its own and shows the mode it follows. Had this counted as a read, the
    // second direct read below would already give 3.
    EXPECT_EQ(smc->readNumber("F0Ac"), 1);
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    // With reclaim-after-reads=2 the first two reads still show the written 1, and the third shows
    // the system mode.
    EXPECT_EQ(smc->readNumber("F0md"), 3) << "taken back after two reads";
    EXPECT_EQ(smc->readNumber("F0Ac"), 3);

    // A later write starts the count again; a hand-over is not reclaimed.
    ASSERT_TRUE(smc->write("F0md", 2).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 2);
    ASSERT_TRUE(smc->write("F0md", 0).ok());
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(smc->readNumber("F0md"), 3);
    }

    // With the unlock held at the write, the mode stays.
    ASSERT_TRUE(smc->write("Ftst", 1).ok());
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    // Five reads go well past the limit of two; without reclaim-unless the third would show 3.
    for (int read = 0; read < 5; ++read) {
        EXPECT_EQ(smc->readNumber("F0md"), 1);
    }
}

TEST(MachineFields, AReclaimAfterSecondsComesFirstOrSecond) {
    FakeClock clock;
    auto smc = smcOver(
        "key F0md type=\"ui8 \" size=1 value=0 system-mode=3 reclaim-after-reads=3 "
        "reclaim-after-seconds=0.5\n");
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    clock.advance(0.49);
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    clock.advance(0.01);
    // Only one read came before this one, so the limit of three cannot be the cause: 0.49 + 0.01
    // reaches the half second.
    EXPECT_EQ(smc->readNumber("F0md"), 3) << "half a second, before the third read";

    // The new write restarts both limits. The clock stands still from here on, so only the reads
    // can bring the mode back to 3.
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(smc->readNumber("F0md"), 1);
    }
    EXPECT_EQ(smc->readNumber("F0md"), 3) << "three reads, before half a second";
}

TEST(MachineFields, DelayedWritesShowAfterTheDelayAndALaterWriteReplacesThem) {
    FakeClock clock;
    auto smc = smcOver("key F0Md type=\"ui8 \" size=1 value=0 delay=0.3\n");
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0Md", 1).ok());
    clock.advance(0.29);
    EXPECT_EQ(smc->readNumber("F0Md"), 0);
    clock.advance(0.01);
    EXPECT_EQ(smc->readNumber("F0Md"), 1);

    // Counted from this write, the 2 is due at 0.3. The 3 is written at 0.2 and so due at 0.5. The
    // read at 0.4 still shows 1, although the 2 would have appeared by then, and the read at 0.5
    // shows 3.
    ASSERT_TRUE(smc->write("F0Md", 2).ok());
    clock.advance(0.2);
    ASSERT_TRUE(smc->write("F0Md", 3).ok());
    clock.advance(0.2);
    EXPECT_EQ(smc->readNumber("F0Md"), 1) << "the replaced write never shows";
    clock.advance(0.1);
    EXPECT_EQ(smc->readNumber("F0Md"), 3);
}

// At a time whose sum with the delay rounds up (1023.802 + 0.3), the write
// is still to show when read back at once: it was once taken as stored
// before a clock restart, and so as shown already.
TEST(MachineFields, ADelayedWriteReadAtOnceShowsNothingYetWhateverTheRounding) {
    FakeClock clock(1023.802);
    auto smc = smcOver("key F0md type=\"ui8 \" size=1 value=1 delay=0.3\n");
    ASSERT_TRUE(smc);
    ASSERT_TRUE(smc->write("F0md", 0).ok());
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    clock.advance(0.3);
    EXPECT_EQ(smc->readNumber("F0md"), 0);
}

TEST(MachineFields, ClampAndFollows) {
    auto smc = smcOver(
        "key F0Tg type=\"flt \" size=4 value=1800 clamp=1000..6000\n"
        "key F0Ac type=fpe2 size=2 follows=F0Tg\n");
    ASSERT_TRUE(smc);
    // The follower lists no value, so the 1800 comes from F0Tg.
    EXPECT_EQ(smc->readNumber("F0Ac"), 1800);
    ASSERT_TRUE(smc->write("F0Tg", 9000).ok());
    EXPECT_EQ(smc->readNumber("F0Tg"), 6000);
    ASSERT_TRUE(smc->write("F0Tg", -5).ok());
    EXPECT_EQ(smc->readNumber("F0Tg"), 1000);
    // Inside the clamp, so F0Tg is not cut. In fpe2 1234.3 * 4 = 4937.2 is stored as 4937, which
    // reads back as 4937 / 4 = 1234.25.
    ASSERT_TRUE(smc->write("F0Tg", 1234.3).ok());
    EXPECT_EQ(smc->readNumber("F0Ac"), 1234.25) << "converted to the follower's fpe2 layout";
}

TEST(MachineFields, PrivilegedWritesRefuseOtherUsers) {
    FANHELPER_REQUIRE_ROOT();  // to switch the effective uid
    auto smc = smcOver(
        "machine privileged-writes=yes\n"
        "key Ftst type=\"ui8 \" size=1 value=0\n");
    ASSERT_TRUE(smc);
    // Only the effective uid changes, so the process can take root back below. The results are
    // stored and root restored before they are checked, because a failing ASSERT returns at once
    // and would leave later tests running as the other user.
    ASSERT_EQ(seteuid(65534), 0);
    auto refused = smc->write("Ftst", 1);
    auto readable = smc->readNumber("Ftst");
    ASSERT_EQ(seteuid(0), 0);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().description(), "root_required");
    EXPECT_EQ(readable, 0) << "reads stay open to everyone";
    // The same write now succeeds, which shows that the refusal depended on the caller and not on
    // the key.
    EXPECT_TRUE(smc->write("Ftst", 1).ok());
    EXPECT_EQ(smc->readNumber("Ftst"), 1);
}

TEST(DefaultMachine, TwoFansWhoseModesTakeOnlyAfterTheUnlock) {
    FANHELPER_REQUIRE_ROOT();
    FakeClock clock;
    auto smc = smcOver(defaultMachineText());
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->machineModel(), "Mac14,6");
    EXPECT_EQ(smc->readNumber("FNum"), 2);
    EXPECT_EQ(smc->readNumber("F1Ac"), 2000);
    EXPECT_TRUE(smc->exists("FS! "));

    ASSERT_TRUE(smc->write("F0md", 1).ok());
    // A full second, longer than the 0.3 that is enough after the unlock, so the 0 below means the
    // write was not taken rather than not shown yet.
    clock.advance(1);
    EXPECT_EQ(smc->readNumber("F0md"), 0);
    ASSERT_TRUE(smc->write("Ftst", 1).ok());
    ASSERT_TRUE(smc->write("F0md", 1).ok());
    clock.advance(0.3);
    EXPECT_EQ(smc->readNumber("F0md"), 1);
    ASSERT_TRUE(smc->write("F0Tg", 7000).ok());
    // The 7000 arrives in F0Ac as 6000, limited by the machine, with no clock step between write
    // and read.
    EXPECT_EQ(smc->readNumber("F0Ac"), 6000);
}

}  // namespace
}  // namespace fanhelper::testing
