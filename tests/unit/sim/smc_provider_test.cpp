/*
 * Checks how environment variables decide whether an SMC can be opened: one names a machine file
 * to simulate, the other a file that receives a trace of the exchanges. The fixture clears both
 * around each test, and tests set them before calling openSMC(). Expectations depend on whether
 * the simulator was compiled in; without it, a set variable must change nothing.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sim/smc_provider.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

// Sets or clears the simulator variables for one test and restores them.
class SimulatorEnvironment : public ::testing::Test {
  protected:
    // Clearing first keeps values from the developer's shell out of the test; TearDown repeats it
    // so that a test's settings do not reach the next one.
    void SetUp() override {
        unsetenv("TARNWICK_SMC_SIM");
        unsetenv("TARNWICK_SMC_SIM_TRACE");
    }
    void TearDown() override { SetUp(); }
};

constexpr bool kSimulatorBuilt = FANHELPER_SIMULATOR == 1;

TEST_F(SimulatorEnvironment, WithoutTheVariableThereIsNoSmcOnThisPlatform) {
    EXPECT_EQ(openSMC(), nullptr);
    EXPECT_EQ(simulatorMachineFile(), std::nullopt);
    setenv("TARNWICK_SMC_SIM", "", 1);
    EXPECT_EQ(openSMC(), nullptr) << "an empty variable counts as unset";
    EXPECT_EQ(simulatorMachineFile(), std::nullopt);
}

TEST_F(SimulatorEnvironment, TheVariableOpensThatMachineFile) {
    TempDir dir;
    std::string path =
        dir.write("m.machine", "machine model=\"Sim1,1\"\nkey FNum type=\"ui8 \" size=1 value=3\n");
    setenv("TARNWICK_SMC_SIM", path.c_str(), 1);
    auto smc = openSMC();
    // A build without the simulator must ignore the variable even though it names a valid file.
    if (!kSimulatorBuilt) {
        EXPECT_EQ(smc, nullptr);
        EXPECT_EQ(simulatorMachineFile(), std::nullopt);
        return;
    }
    ASSERT_NE(smc, nullptr);
    EXPECT_EQ(simulatorMachineFile(), path);
    EXPECT_EQ(smc->machineModel(), "Sim1,1");
    EXPECT_EQ(smc->readNumber("FNum"), 3);
}

TEST_F(SimulatorEnvironment, ABrokenMachineFileGivesNoSmcAndOneDiagnosticLine) {
    if (!kSimulatorBuilt) {
        GTEST_SKIP() << "the simulator is not built in";
    }
    TempDir dir;
    // The fault is on the second line of the file, hence the ":2:" in the expected diagnostic.
    std::string path = dir.write("bad.machine", "machine model=x\nkey F0\n");
    setenv("TARNWICK_SMC_SIM", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto smc = openSMC();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "tarnwick-fanhelper simulator: " + path +
                  ":2: key name \"F0\" is not four ASCII characters\n");
    EXPECT_EQ(smc, nullptr);
}

TEST_F(SimulatorEnvironment, TheTraceVariableLogsOneLinePerExchange) {
    if (!kSimulatorBuilt) {
        GTEST_SKIP() << "the simulator is not built in";
    }
    TempDir dir;
    std::string path = dir.write("m.machine",
                                 "key FNum type=\"ui8 \" size=1 value=3\n"
                                 "key Fail type=\"ui8 \" size=1 call-error=0xe00002bc\n");
    // Existing text shows that tracing appends to the file and does not truncate it.
    std::string trace = dir.write("trace", "earlier line\n");
    setenv("TARNWICK_SMC_SIM", path.c_str(), 1);
    setenv("TARNWICK_SMC_SIM_TRACE", trace.c_str(), 1);
    auto smc = openSMC();
    ASSERT_NE(smc, nullptr);
    EXPECT_EQ(smc->readNumber("FNum"), 3);
    // The key information from the read above is kept, so this adds only a "write" line, with no
    // second "info".
    EXPECT_TRUE(smc->write("FNum", 4).ok());
    EXPECT_FALSE(smc->exists("F0Ac"));
    EXPECT_FALSE(smc->exists("Fail"));
    EXPECT_TRUE(smc->keyCodeAt(1).ok());
    EXPECT_FALSE(smc->keyCodeAt(3).ok());
    // The SMC is still open here, so trace lines must reach the file as exchanges happen, not when
    // it is released.
    EXPECT_EQ(dir.read("trace"),
              "earlier line\n"
              "info FNum 0x00\n"
              "read FNum 0x00\n"
              "write FNum 0x00\n"
              "info F0Ac 0x84\n"
              "info Fail call-error=0xe00002bc\n"
              "index 1 0x00\n"
              "index 3 0xb8\n");
}

}  // namespace
}  // namespace fanhelper::testing
