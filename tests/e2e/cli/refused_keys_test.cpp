// Keys the system refuses even to root (the simulator's refused= marks), as
// the built binary's reports and set meet them on both machine styles.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// Adds `mark` to the fields of `key` in the machine file at `machine`.
void mark(const MachineCopy& machine, const std::string& key, const std::string& mark) {
    // The new mark is appended to the fields the key already has, so those stay as they were. A
    // failed ASSERT returns from this helper only: the calling test is marked as failed but goes
    // on with its next line.
    ASSERT_TRUE(replaceKeyFields(machine.path(), key, keyFields(machine.path(), key) + " " + mark))
        << key;
}

// Each row marks one key of either kind, and both must end up in the same count. The header counts
// listed sensors only, so two refused keys beside eight readable ones give sensors=8 and
// refused=2, not sensors=10.
TEST(RefusedKeys, SensorsGoOnPastRefusedKeysAndCountThem) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        const char* example;
        const char* first;   // refused for key information
        const char* second;  // refused for reads only
        std::string text;
        // The refused keys come in key order, not in the order they are marked: Tp05 is marked
        // first, yet TaLP leads the list.
        std::string json;
    } cases[] = {
        {"apple-silicon-2fan", "Tp05", "TaLP",
         "sensors=8\n"
         "TB1T: celsius=31.0 type='flt '\n"
         "TH0x: celsius=36.2 type='flt '\n"
         "Te05: celsius=38.5 type='flt '\n"
         "Tg05: celsius=41.0 type='flt '\n"
         "Tg0D: celsius=40.5 type='flt '\n"
         "Tp01: celsius=45.5 type='flt '\n"
         "Tp09: celsius=46.0 type='flt '\n"
         "Tp0D: celsius=44.8 type='flt '\n"
         "refused=2\n",
         R"(,"refused":["TaLP","Tp05"]})"},
        // The first and the last sensor of the table's span.
        {"intel-2fan", "TA0P", "Ts0P",
         "sensors=7\n"
         "TB0T: celsius=30.5 type='sp78'\n"
         "TC0P: celsius=48.8 type='sp78'\n"
         "TC1C: celsius=52.0 type='sp78'\n"
         "TC2C: celsius=51.5 type='sp78'\n"
         "TG0P: celsius=44.5 type='sp78'\n"
         "TM0P: celsius=40.2 type='sp78'\n"
         "TPCD: celsius=47.0 type='sp78'\n"
         "refused=2\n",
         R"(,"refused":["TA0P","Ts0P"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        MachineCopy machine = MachineCopy::ofExample(c.example);
        mark(machine, c.first, "refused=info");
        mark(machine, c.second, "refused=read");
        expectOutputOnly(machine.run({"sensors"}), c.text, 0);
        ProcessResult json = machine.run({"sensors", "--json"});
        EXPECT_EQ(json.exitStatus, 0);
        // The newline ties the match to the end of a line, so refused has to be the last member
        // before the closing brace.
        EXPECT_NE(json.out.find(c.json + "\n"), std::string::npos) << json.out;
    }
}

TEST(RefusedKeys, TheWalkOfTwoThousandKeysGoesOnPastRefusalsInItsMiddle) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2000keys");
    // This run has to come before the marks, because its output is the baseline from which the
    // expected text is cut.
    ProcessResult before = machine.run({"sensors"});
    ASSERT_EQ(before.exitStatus, 0);
    // One key refused in both ways still counts once: the two marked keys carry three refusals,
    // and the report must end in refused=2.
    mark(machine, "Tp0S", "refused=info,read");
    mark(machine, "TR0Z", "refused=info");
    ProcessResult after = machine.run({"sensors"});
    EXPECT_EQ(after.exitStatus, 0);
    EXPECT_EQ(after.err, "");
    // Every other sensor is still listed, and the count says what is missing.
    std::string expected = before.out;
    for (const char* gone :
         {"TR0Z: celsius=31.2 type='flt '\n", "Tp0S: celsius=55.8 type='flt '\n"}) {
        const size_t at = expected.find(gone);
        // Stops here if the line is absent, since erase() at npos would throw std::out_of_range
        // and hide which sensor was missing.
        ASSERT_NE(at, std::string::npos) << gone;
        expected.erase(at, std::string(gone).size());
    }
    const size_t header = expected.find('\n');
    // The digits start at 8, the length of "sensors=". With "sensors=10" the newline is at 10, so
    // substr(8, 2) gives 10 and the header becomes "sensors=8". The erased lines stand below the
    // header, which therefore still shows the old count.
    const int count = std::stoi(expected.substr(8, header - 8));
    expected.replace(0, header, "sensors=" + std::to_string(count - 2));
    EXPECT_EQ(after.out, expected + "refused=2\n");
}

TEST(RefusedKeys, AFanWithARefusedKeyIsShownSoAndItsSetTouchesNothing) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        const char* example;
        const char* key;
        const char* marks;
        const char* statusLine;
        const char* diagLine;
    } cases[] = {
        // Not taken for a missing key: no fall-back to F0Md.
        {"apple-silicon-2fan", "F0md", "refused=info",
         "fan0: rpm=1800 min=1200 max=4800 mode=refused target=1800 mode_key=F0md "
         "target_key=F0Tg\n",
         "F0md: refused\n"},
        {"intel-2fan", "F0Tg", "refused=read",
         "fan0: rpm=2160 min=2160 max=5927 mode=0 target=refused mode_key=F0Md "
         "target_key=F0Tg\n",
         "F0Tg: refused\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        MachineCopy machine = MachineCopy::ofExample(c.example);
        mark(machine, c.key, c.marks);
        ProcessResult status = machine.run({"status"});
        EXPECT_EQ(status.exitStatus, 0);
        EXPECT_NE(status.out.find(c.statusLine), std::string::npos) << status.out;
        ProcessResult diag = machine.run({"diag"});
        EXPECT_NE(diag.out.find(c.diagLine), std::string::npos) << diag.out;
        // Taken after the marking, so the comparisons below see only what a set writes and not the
        // mark itself.
        const std::string untouched = machine.contents();
        // The first form addresses all fans and must stop before writing fan 1 too. 3000 rpm lies
        // within fan 0's limits in both rows (1200 to 4800, 2160 to 5927), so the range cannot be
        // what fails it.
        for (const auto& set : {std::vector<std::string>{"set", "50"},
                                std::vector<std::string>{"set", "--fan", "0", "--rpm", "3000"}}) {
            expectErrorOnly(machine.run(set), "ERROR key_refused fan=0 key=" + std::string(c.key),
                            3);
            EXPECT_EQ(machine.contents(), untouched) << "no key of any fan is written";
        }
        // The other fan is set as before.
        EXPECT_EQ(machine.run({"set", "--fan", "1", "50"}).exitStatus, 0);
    }
}

// Unlike a refused read, which stops a set before it writes, this refusal shows up after fan 0 has
// been given its speed.
TEST(RefusedKeys, ATargetRefusedForWritesFailsTheSetAndHandsItsFanBack) {
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    mark(machine, "F1Tg", "refused=write");
    expectErrorOnly(machine.run({"set", "50"}), "ERROR key_refused fan=1 key=F1Tg", 3);
    const std::string status = machineStatus(machine.path());
    // 50 percent is taken between the limits: 1200 + (4800 - 1200) / 2 = 3000. Fan 1 would have
    // reached 3300 but stays at 2000. The blank after mode=0 keeps a longer value from matching.
    EXPECT_NE(status.find("fan0: rpm=3000 min=1200 max=4800 mode=0 "), std::string::npos) << status;
    EXPECT_NE(status.find("fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 "),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("ftst=0"), std::string::npos) << status;
}

}  // namespace
}  // namespace fanhelper::testing
