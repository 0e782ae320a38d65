#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smc/parameter_block.h"
#include "tests/unit/sim/sim_test_support.h"

namespace fanhelper::testing {
namespace {

// The file's order is not the table's: a real SMC keeps its keys sorted by
// code, and "#" sorts before digits and capitals, capitals before lower case.
const char* const kUnsorted =
    "key Tp01 type=\"flt \" size=4 value=41.5\n"
    "key F0Ac type=\"flt \" size=4 value=1800\n"
    "key \"FS! \" type=ui16 size=2 bytes=0000\n"
    "key TC0P type=sp78 size=2 value=50\n"
    "key FNum type=\"ui8 \" size=1 value=1\n";

std::vector<std::string> walk(SMC& smc, uint32_t count) {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
        auto code = smc.keyCodeAt(i);
        EXPECT_TRUE(code.ok()) << "index " << i << ": " << code.error().description();
        names.push_back(code ? stringFromCode(code.value()) : "?");
    }
    return names;
}

TEST(KeyTable, IsWalkedInCodeOrderWithHashKeyCountingItself) {
    auto smc = smcOver(kUnsorted);
    ASSERT_TRUE(smc);
    auto count = smc->keyCount();
    ASSERT_TRUE(count.ok()) << count.error().description();
    EXPECT_EQ(count.value(), 6u);
    EXPECT_EQ(walk(*smc, 6),
              (std::vector<std::string>{"#KEY", "F0Ac", "FNum", "FS! ", "TC0P", "Tp01"}));
    EXPECT_EQ(smc->keyCodeAt(6).error().description(), "smc_result_0xb8");
    EXPECT_EQ(smc->keyCodeAt(0xFFFFFFFF).error().description(), "smc_result_0xb8");

    // The simulator's own #KEY is read-only, as on a real SMC.
    auto info = smc->info("#KEY");
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info.value().attributes, 0x80);
    EXPECT_EQ(smc->write("#KEY", 1).error().description(), "smc_result_0x86");
    EXPECT_EQ(smc->keyCount().value(), 6u);
}

// A faulty SMC's table, for testing what the helper does when the order it
// relies on is broken: the file's order, and #KEY last when not listed.
TEST(KeyTable, AsListedKeepsTheFilesOrder) {
    auto smc = smcOver(std::string("machine key-table=as-listed\n") + kUnsorted);
    ASSERT_TRUE(smc);
    EXPECT_EQ(walk(*smc, 6),
              (std::vector<std::string>{"Tp01", "F0Ac", "FS! ", "TC0P", "FNum", "#KEY"}));
}

TEST(KeyTable, AListedHashKeyIsAnsweredAsWrittenAndListedOnce) {
    // A count that does not match the table, to play a walk that runs past it.
    auto smc = smcOver(std::string(kUnsorted) + "key #KEY type=ui32 size=4 value=9\n");
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->keyCount().value(), 9u);
    EXPECT_EQ(walk(*smc, 6),
              (std::vector<std::string>{"#KEY", "F0Ac", "FNum", "FS! ", "TC0P", "Tp01"}));
    EXPECT_FALSE(smc->keyCodeAt(6).ok());

    auto mistyped = smcOver("key #KEY type=ui16 size=2 value=9\n");
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(mistyped->keyCount().error().description(), "bad_data_unexpected_type_ui16_for_#KEY");
}

TEST(KeyTable, AnEmptyMachineHoldsOnlyHashKey) {
    auto smc = smcOver("");
    ASSERT_TRUE(smc);
    EXPECT_EQ(smc->keyCount().value(), 1u);
    EXPECT_EQ(walk(*smc, 1), std::vector<std::string>{"#KEY"});
}

}  // namespace
}  // namespace fanhelper::testing
