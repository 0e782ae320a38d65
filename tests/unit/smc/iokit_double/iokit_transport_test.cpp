/*
 * Runs the real platform transport, through SMC, against recording IOKit functions. Tests set the
 * answers in the shared double, then compare its call log as exact text, which fixes arguments and
 * order as well as the calls made. They cover a full open, exchange and close, errors from the
 * exchange, and the clean-up after an open that fails at different stages.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "iokit_double.h"
#include "smc/parameter_block.h"
#include "smc/smc.h"

namespace fanhelper {
namespace {

using testing::iokitDouble;

const std::string kMatch = "IOServiceMatching AppleSMC";
const std::string kFindOnMainPort =
    "IOServiceGetMatchingService port=" + std::to_string(testing::kDoubleMainPort) + " matching";
// The log prints numbers in decimal, so the double's default service handle 0x5E appears as 94,
// here and in the release line.
const std::string kOpenForOurTask =
    "IOServiceOpen service=94 task=" + std::to_string(testing::kDoubleTaskPort) + " type=0";
const std::string kReleaseService = "IOObjectRelease 94";

class IOKitTransportTest : public ::testing::Test {
  protected:
    // The double outlives a single test, so answers and logged calls would otherwise carry over.
    void SetUp() override { testing::resetIOKitDouble(); }
};

TEST_F(IOKitTransportTest, OpensExchangesEightyByteBlocksWithSelectorTwoAndClosesOnRelease) {
    Bytes reply(80, 0);
    // A minimal answer to the info request below: a one-byte key of type "ui8 ".
    put32(reply, block::dataSizeOffset, 1);
    put32(reply, block::dataTypeOffset, fourCharCode("ui8 "));
    iokitDouble().replyBlock = reply;

    auto smc = SMC::create(makePlatformTransport());
    ASSERT_NE(smc, nullptr);
    EXPECT_EQ(smc->connection(), 0xC0u);
    // The service is released as soon as the open has returned; later exchanges need only the
    // connection.
    EXPECT_EQ(iokitDouble().calls, (std::vector<std::string>{kMatch, kFindOnMainPort,
                                                             kOpenForOurTask, kReleaseService}));

    // Emptying the log lets the next comparison cover the exchange alone.
    iokitDouble().calls.clear();
    auto info = smc->info("FNum");
    ASSERT_TRUE(info.ok()) << info.error().description();
    EXPECT_EQ(info.value().typeName, "ui8 ");
    EXPECT_EQ(iokitDouble().calls, (std::vector<std::string>{"IOConnectCallStructMethod "
                                                             "connection=192 selector=2 in=80 "
                                                             "out=80"}));
    EXPECT_EQ(iokitDouble().lastRequest, makeRequestBlock(fourCharCode("FNum"), kSMCGetKeyInfo));
    EXPECT_TRUE(iokitDouble().lastReplyZeroFilled);

    iokitDouble().calls.clear();
    // Drops the only owner of the SMC, which must close connection 0xC0, logged as 192.
    smc.reset();
    EXPECT_EQ(iokitDouble().calls, (std::vector<std::string>{"IOServiceClose 192"}));
}

TEST_F(IOKitTransportTest, TheCallsReturnCodeAndTheReplySizeTheKernelGivesReachTheCaller) {
    const struct {
        const char* name;
        kern_return_t callResult;
        size_t replySize;
        // Error codes are printed as signed 32-bit numbers: 0xE00002BC is 3758097084 unsigned, and
        // subtracting 2^32 gives -536870212. A short reply has no error code of its own, so it is
        // reported as a failed call with code 0.
        std::string error;
    } cases[] = {
        // As root the system withholds the key; anyone else needs root.
        {"not privileged", kIONotPrivileged, 80, geteuid() == 0 ? "refused" : "root_required"},
        {"other IOKit error", static_cast<kern_return_t>(0xE00002BC), 80,
         "smc_call_failed_-536870212"},
        {"success with half a block", 0, 40, "smc_call_failed_0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::resetIOKitDouble();
        auto smc = SMC::create(makePlatformTransport());
        ASSERT_NE(smc, nullptr);
        Bytes reply(80, 0);
        put32(reply, block::dataSizeOffset, 1);
        put32(reply, block::dataTypeOffset, fourCharCode("ui8 "));
        // The reply block is complete and valid in every case, so the failure can come only from
        // the return code or the reported size.
        iokitDouble().replyBlock = reply;
        iokitDouble().callResult = c.callResult;
        iokitDouble().replySize = c.replySize;
        auto info = smc->info("FNum");
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().description(), c.error);
    }
}

TEST_F(IOKitTransportTest, CreationYieldsNothingWhenTheServiceCannotBeOpened) {
    const struct {
        const char* name;
        bool matchingFound;
        io_service_t service;
        kern_return_t openResult;
        io_connect_t openConnection;
        // The full expected log. It shows where the sequence stops, and that a service or
        // connection is given back only if one was obtained.
        std::vector<std::string> calls;
    } cases[] = {
        // No matching dictionary: nothing to look up.
        {"no dictionary", false, 94, 0, 0xC0, {kMatch}},
        // No such service: no open, nothing to release.
        {"no service", true, 0, 0, 0xC0, {kMatch, kFindOnMainPort}},
        // A refused open still releases the service.
        {"open refused",
         true,
         94,
         static_cast<kern_return_t>(0xE00002C2),
         0,
         {kMatch, kFindOnMainPort, kOpenForOurTask, kReleaseService}},
        // A refused open that left a handle behind closes it too.
        {"open refused with a handle",
         true,
         94,
         static_cast<kern_return_t>(0xE00002BC),
         0xC1,
         {kMatch, kFindOnMainPort, kOpenForOurTask, kReleaseService, "IOServiceClose 193"}},
        // Success with handle 0 is no connection.
        {"handle 0", true, 94, 0, 0, {kMatch, kFindOnMainPort, kOpenForOurTask, kReleaseService}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the answers are set, since it would overwrite them with defaults that
        // let the open succeed.
        testing::resetIOKitDouble();
        iokitDouble().matchingFound = c.matchingFound;
        iokitDouble().service = c.service;
        iokitDouble().openResult = c.openResult;
        iokitDouble().openConnection = c.openConnection;
        EXPECT_EQ(SMC::create(makePlatformTransport()), nullptr);
        // Checked even though creation failed, because a null result alone would not reveal a
        // service or handle left open.
        EXPECT_EQ(iokitDouble().calls, c.calls);
    }
}

}  // namespace
}  // namespace fanhelper
