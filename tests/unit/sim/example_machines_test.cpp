#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/fake_clock.h"
#include "tests/support/process_runner.h"

namespace fanhelper::testing {
namespace {

std::string exampleText(const std::string& name) {
    std::string path = sourceDir() + "/examples/machines/" + name;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return "";
    }
    std::string contents;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        contents.append(buffer, got);
    }
    std::fclose(file);
    return contents;
}

TEST(ExampleMachines, TheAppleSilicon2FanExampleIsTheBuiltInDefault) {
    EXPECT_EQ(exampleText("apple-silicon-2fan.machine"), defaultMachineText());
}

TEST(ExampleMachines, EachDescribesItsMachine) {
    struct Case {
        const char* file;
        const char* model;
        double fans;
        const char* modeKey;  // of fan 0; "" when there is none
        bool hasFtst;
    };
    const Case cases[] = {
        {"intel-2fan.machine", "MacBookPro16,1", 2, "F0Md", false},
        {"apple-silicon-2fan.machine", "Mac14,6", 2, "F0md", true},
        {"apple-silicon-1fan.machine", "Mac15,3", 1, "F0md", false},
        {"fanless.machine", "Mac14,2", 0, "", false},
        {"refuses-manual.machine", "Mac14,6", 2, "F0md", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto transport = makeInMemoryMachine(exampleText(c.file), c.file);
        ASSERT_TRUE(transport.ok()) << transport.error().diagnostic();
        auto smc = SMC::create(std::move(transport).value());
        ASSERT_TRUE(smc);
        EXPECT_EQ(smc->machineModel(), c.model);
        EXPECT_EQ(smc->readNumber("FNum"), c.fans);
        EXPECT_EQ(smc->exists("Ftst"), c.hasFtst);
        if (*c.modeKey != '\0') {
            EXPECT_TRUE(smc->exists(c.modeKey));
        } else {
            EXPECT_FALSE(smc->exists("F0Md") || smc->exists("F0md") || smc->exists("F0Ac"));
        }
    }
}

// Whether a plain mode write takes, and whether the unlock helps, is what sets
// these machines apart for the fan-control paths.
TEST(ExampleMachines, ModeWritesTakeAsDescribed) {
    struct Case {
        const char* file;
        const char* modeKey;
        bool takesPlain;
        bool takesUnlocked;
    };
    const Case cases[] = {
        {"intel-2fan.machine", "F1Md", true, true},
        {"apple-silicon-2fan.machine", "F1md", false, true},
        {"apple-silicon-1fan.machine", "F0md", true, true},
        {"refuses-manual.machine", "F0md", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        FakeClock clock;
        auto smc = SMC::create(makeInMemoryMachine(exampleText(c.file)).value());
        ASSERT_TRUE(smc);
        ASSERT_TRUE(smc->write(c.modeKey, 1).ok());
        clock.advance(1);
        EXPECT_EQ(smc->readNumber(c.modeKey) == 1, c.takesPlain);
        if (smc->exists("Ftst")) {
            ASSERT_TRUE(smc->write("Ftst", 1).ok());
        }
        ASSERT_TRUE(smc->write(c.modeKey, 1).ok());
        clock.advance(1);
        EXPECT_EQ(smc->readNumber(c.modeKey) == 1, c.takesUnlocked);
    }
}

}  // namespace
}  // namespace fanhelper::testing
