/*
 * Loads the machine files from the examples folder into the simulator and holds them to two
 * tables: one of what each machine is, one of how its fan mode reacts to writes. The first test
 * ties both tables to the folder's contents, so the later loops over the tables reach every file
 * there. Each file is read as text, made into an in-memory transport and handed to an SMC, which
 * the tests then question as they would any other.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "sim/simulated_machine.h"
#include "smc/smc.h"
#include "tests/support/example_machines.h"
#include "tests/support/fake_clock.h"
#include "tests/support/file_text.h"
#include "tests/support/process_runner.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// A file that cannot be read is recorded as a failure and the caller goes on with empty text.
// ADD_FAILURE is used because the ASSERT macros return without a value, which a function returning
// a string does not allow.
std::string exampleText(const std::string& name) {
    std::optional<std::string> text = readFileText(sourceDir() + "/examples/machines/" + name);
    if (!text) {
        ADD_FAILURE() << "cannot open example machine " << name;
    }
    return text.value_or("");
}

// What each shipped example is, as its users are told.
struct ExampleMachine {
    const char* file;
    const char* model;
    double fans;
    const char* modeKey;  // of fan 0; "" when there is none
    bool hasFtst;
};
constexpr ExampleMachine kExampleMachines[] = {
    {"intel-2fan.machine", "MacBookPro16,1", 2, "F0Md", false},
    {"apple-silicon-2fan.machine", "Mac14,6", 2, "F0md", true},
    {"apple-silicon-1fan.machine", "Mac15,3", 1, "F0md", false},
    {"fanless.machine", "Mac14,2", 0, "", false},
    {"refuses-manual.machine", "Mac14,6", 2, "F0md", true},
    {"apple-silicon-2000keys.machine", "Mac14,9", 2, "F0md", true},
    {"apple-silicon-system-mode.machine", "Mac16,5", 2, "F0md", true},
    {"apple-silicon-3800keys.machine", "Mac14,14", 2, "F0md", true},
    {"intel-fs-bitmask.machine", "MacPro7,1", 2, "FS! ", false},
    {"reclaims-manual.machine", "Mac15,9", 2, "F0md", true},
    {"fans-not-following.machine", "MacBookPro16,2", 2, "F0Md", false},
};

// Whether a plain mode write takes, and whether the unlock helps, is what sets
// the machines with fans apart for the fan-control paths.
struct ModeBehaviour {
    const char* file;
    const char* modeKey;
    // True when the key reads 1 one second after a write made without the unlock.
    bool takesPlain;
    // The same after Ftst is set to 1. A machine without Ftst just gets a second plain write, so
    // its two flags are equal.
    bool takesUnlocked;
};
constexpr ModeBehaviour kModeBehaviours[] = {
    {"intel-2fan.machine", "F1Md", true, true},
    {"apple-silicon-2fan.machine", "F1md", false, true},
    {"apple-silicon-1fan.machine", "F0md", true, true},
    {"refuses-manual.machine", "F0md", false, false},
    {"apple-silicon-2000keys.machine", "F1md", false, true},
    {"apple-silicon-system-mode.machine", "F1md", false, true},
    {"apple-silicon-3800keys.machine", "F1md", false, true},
    // A plain ui16: what is written is what reads back.
    {"intel-fs-bitmask.machine", "FS! ", true, true},
    // Read back once at once, a plain write shows 1; a second later it is 3.
    {"reclaims-manual.machine", "F1md", false, true},
    {"fans-not-following.machine", "F1Md", true, true},
};

// A machine added to the folder without a row here would ship untested.
TEST(ExampleMachines, EveryFileOfTheFolderIsDescribed) {
    std::set<std::string> described;
    for (const ExampleMachine& example : kExampleMachines) {
        described.insert(example.file);
    }
    std::set<std::string> withModes;
    for (const ModeBehaviour& example : kModeBehaviours) {
        withModes.insert(example.file);
    }
    // Comparing whole sets catches both a file without a row and a row whose file is gone.
    EXPECT_EQ(exampleMachineFiles(), described);
    for (const ExampleMachine& example : kExampleMachines) {
        SCOPED_TRACE(example.file);
        // A fanless machine must have no mode row: fanless.machine has 0 fans, so 0u is expected
        // for it.
        EXPECT_EQ(withModes.count(example.file), example.fans > 0 ? 1u : 0u)
            << "every example with fans has its mode behaviour described";
    }
}

TEST(ExampleMachines, TheAppleSilicon2FanExampleIsTheBuiltInDefault) {
    // The whole texts are compared, so a change to one, even in spacing, has to be made in the
    // other.
    EXPECT_EQ(exampleText("apple-silicon-2fan.machine"), defaultMachineText());
}

TEST(ExampleMachines, EachDescribesItsMachine) {
    for (const ExampleMachine& c : kExampleMachines) {
        SCOPED_TRACE(c.file);
        auto transport = makeInMemoryMachine(exampleText(c.file), c.file);
        ASSERT_TRUE(transport.ok()) << transport.error().diagnostic();
        auto smc = SMC::create(std::move(transport).value());
        ASSERT_TRUE(smc);
        EXPECT_EQ(smc->machineModel(), c.model);
        EXPECT_EQ(smc->readNumber("FNum"), c.fans);
        EXPECT_EQ(smc->exists("Ftst"), c.hasFtst);
        // An empty string starts with its NUL, which marks the machine without a mode key.
        if (*c.modeKey != '\0') {
            EXPECT_TRUE(smc->exists(c.modeKey));
        } else {
            EXPECT_FALSE(smc->exists("F0Md") || smc->exists("F0md") || smc->exists("F0Ac"));
        }
    }
}

TEST(ExampleMachines, TheLargeMachinesHoldTwoThousandAndThirtyEightHundredKeys) {
    // Both pairs must deduce the same type for the braced list to compile, so the two counts share
    // the unsigned suffix.
    for (const auto& [file, keys] : {std::pair{"apple-silicon-2000keys.machine", 2000u},
                                     std::pair{"apple-silicon-3800keys.machine", 3800u}}) {
        SCOPED_TRACE(file);
        auto transport = makeInMemoryMachine(exampleText(file));
        ASSERT_TRUE(transport.ok()) << transport.error().diagnostic();
        auto smc = SMC::create(std::move(transport).value());
        ASSERT_TRUE(smc);
        EXPECT_EQ(smc->keyCount().value(), keys);
    }
}

TEST(ExampleMachines, ModeWritesTakeAsDescribed) {
    FANHELPER_REQUIRE_ROOT();
    for (const ModeBehaviour& c : kModeBehaviours) {
        SCOPED_TRACE(c.file);
        // A new clock for each row, set up before its machine, so no time carries over from the
        // row before.
        FakeClock clock;
        auto smc = SMC::create(makeInMemoryMachine(exampleText(c.file)).value());
        ASSERT_TRUE(smc);
        // The write is answered with success even on machines where the mode does not take, so
        // only the later read tells them apart.
        ASSERT_TRUE(smc->write(c.modeKey, 1).ok());
        clock.advance(1);
        // Anything but 1 counts as not taken, so a mode that was reclaimed and now reads 3 gives
        // false.
        EXPECT_EQ(smc->readNumber(c.modeKey) == 1, c.takesPlain);
        if (smc->exists("Ftst")) {
            ASSERT_TRUE(smc->write("Ftst", 1).ok());
        }
        // The unlock has to be in place before the mode write that it is meant to let through.
        ASSERT_TRUE(smc->write(c.modeKey, 1).ok());
        clock.advance(1);
        EXPECT_EQ(smc->readNumber(c.modeKey) == 1, c.takesUnlocked);
    }
}

}  // namespace
}  // namespace fanhelper::testing
