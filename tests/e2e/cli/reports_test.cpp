// status and diag of the built binary on the simulated machines.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "tests/e2e/cli/cli_run.h"
#include "tests/support/example_machines.h"
#include "tests/support/require_root.h"

namespace fanhelper::testing {
namespace {

// Several expectations hang on this text: it is compared whole for apple-silicon-2fan,
// refuses-manual, the default machine and the normal user, while the two machines with thousands
// of keys reuse everything after its first line. An edit here moves them all.
const std::string kAppleSilicon2FanStatus =
    "fans=2 device=Mac14,6\n"
    "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md target_key=F0Tg\n"
    "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg\n"
    "ftst=0\n";
// The dump has a fixed key order and lists both spellings of the mode and target keys, so the one
// a machine lacks appears as key_not_found. Bytes and value describe the same number and have to
// be edited together: flt has its lowest byte first, whereas fpe2 in the table below has its
// highest byte first and counts quarters, as in 21 c0 = 8640, and 8640 / 4 = 2160.
const std::string kAppleSilicon2FanDiag =
    "device=Mac14,6 fans=2 uid=0\n"
    "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
    "F0Ac: type='flt ' attr=0x80 bytes=[00 00 e1 44] value=1800.00\n"
    "F0Mn: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00\n"
    "F0Mx: type='flt ' attr=0x80 bytes=[00 00 96 45] value=4800.00\n"
    "F0Md: key_not_found_F0Md\n"
    "F0md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
    "F0Tg: type='flt ' attr=0xd4 bytes=[00 00 e1 44] value=1800.00\n"
    "F0tg: key_not_found_F0tg\n"
    "F1Ac: type='flt ' attr=0x80 bytes=[00 00 fa 44] value=2000.00\n"
    "F1Mn: type='flt ' attr=0x80 bytes=[00 00 af 44] value=1400.00\n"
    "F1Mx: type='flt ' attr=0x80 bytes=[00 80 a2 45] value=5200.00\n"
    "F1Md: key_not_found_F1Md\n"
    "F1md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
    "F1Tg: type='flt ' attr=0xd4 bytes=[00 00 fa 44] value=2000.00\n"
    "F1tg: key_not_found_F1tg\n"
    "Ftst: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
    "FS! : type='ui16' attr=0x80 bytes=[00 00] value=0.00\n";

// The keys of fan 1 that a one-fan or fanless machine does not have; the
// diagnostic dump lists them all the same.
const std::string kNoFan1Keys =
    "F1Ac: key_not_found_F1Ac\n"
    "F1Mn: key_not_found_F1Mn\n"
    "F1Mx: key_not_found_F1Mx\n"
    "F1Md: key_not_found_F1Md\n"
    "F1md: key_not_found_F1md\n"
    "F1Tg: key_not_found_F1Tg\n"
    "F1tg: key_not_found_F1tg\n"
    "Ftst: key_not_found_Ftst\n"
    "FS! : key_not_found_FS! \n";

// Both reports are compared as whole texts, so a changed blank or an extra line fails a row. The
// two columns of a row must agree: mode_key names the spelling that diag finds, or FS! where it
// finds neither, and ftst=absent goes with key_not_found_Ftst. A new example machine needs a row
// of its own here.
TEST(Reports, StatusAndDiagOnEveryExampleMachine) {
    FANHELPER_REQUIRE_ROOT();
    const struct {
        const char* example;
        // Some rows build this from the shared text. substr(find('\n')) starts at the newline that
        // ends the first line, so "fans=2 device=Mac14,9" is followed directly by that newline and
        // the unchanged fan lines.
        std::string status;
        // Derived rows cut at the first blank instead, because here the device comes first:
        // "device=Mac14,9" is followed by " fans=2 uid=0" and the shared key lines. Unlike status,
        // this report keeps the trailing blank of "FS! ", both before the colon and at the end of
        // key_not_found_FS!.
        std::string diag;
    } cases[] = {
        // The built-in default's twin: flt speeds, lower-case mode keys, Ftst.
        {"apple-silicon-2fan", kAppleSilicon2FanStatus, kAppleSilicon2FanDiag},
        // fpe2 speeds, capitalised mode keys, no Ftst.
        {"intel-2fan",
         "fans=2 device=MacBookPro16,1\n"
         "fan0: rpm=2160 min=2160 max=5927 mode=0 target=2160 mode_key=F0Md target_key=F0Tg\n"
         "fan1: rpm=2000 min=2000 max=5489 mode=0 target=2000 mode_key=F1Md target_key=F1Tg\n"
         "ftst=absent\n",
         "device=MacBookPro16,1 fans=2 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
         "F0Ac: type='fpe2' attr=0x80 bytes=[21 c0] value=2160.00\n"
         "F0Mn: type='fpe2' attr=0xd4 bytes=[21 c0] value=2160.00\n"
         "F0Mx: type='fpe2' attr=0xd4 bytes=[5c 9c] value=5927.00\n"
         "F0Md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F0md: key_not_found_F0md\n"
         "F0Tg: type='fpe2' attr=0xd4 bytes=[21 c0] value=2160.00\n"
         "F0tg: key_not_found_F0tg\n"
         "F1Ac: type='fpe2' attr=0x80 bytes=[1f 40] value=2000.00\n"
         "F1Mn: type='fpe2' attr=0xd4 bytes=[1f 40] value=2000.00\n"
         "F1Mx: type='fpe2' attr=0xd4 bytes=[55 c4] value=5489.00\n"
         "F1Md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F1md: key_not_found_F1md\n"
         "F1Tg: type='fpe2' attr=0xd4 bytes=[1f 40] value=2000.00\n"
         "F1tg: key_not_found_F1tg\n"
         "Ftst: key_not_found_Ftst\n"
         "FS! : type='ui16' attr=0xd4 bytes=[00 00] value=0.00\n"},
        // No mode keys: each fan's mode is its bit of FS!, and the key is
        // named without its trailing blank so the fields stay single-spaced.
        {"intel-fs-bitmask",
         "fans=2 device=MacPro7,1\n"
         "fan0: rpm=1200 min=1200 max=2700 mode=0 target=1200 mode_key=FS! target_key=F0Tg\n"
         "fan1: rpm=500 min=500 max=1900 mode=0 target=500 mode_key=FS! target_key=F1Tg\n"
         "ftst=absent\n",
         "device=MacPro7,1 fans=2 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
         "F0Ac: type='fpe2' attr=0x80 bytes=[12 c0] value=1200.00\n"
         "F0Mn: type='fpe2' attr=0xd4 bytes=[12 c0] value=1200.00\n"
         "F0Mx: type='fpe2' attr=0xd4 bytes=[2a 30] value=2700.00\n"
         "F0Md: key_not_found_F0Md\n"
         "F0md: key_not_found_F0md\n"
         "F0Tg: type='fpe2' attr=0xd4 bytes=[12 c0] value=1200.00\n"
         "F0tg: key_not_found_F0tg\n"
         "F1Ac: type='fpe2' attr=0x80 bytes=[07 d0] value=500.00\n"
         "F1Mn: type='fpe2' attr=0xd4 bytes=[07 d0] value=500.00\n"
         "F1Mx: type='fpe2' attr=0xd4 bytes=[1d b0] value=1900.00\n"
         "F1Md: key_not_found_F1Md\n"
         "F1md: key_not_found_F1md\n"
         "F1Tg: type='fpe2' attr=0xd4 bytes=[07 d0] value=500.00\n"
         "F1tg: key_not_found_F1tg\n"
         "Ftst: key_not_found_Ftst\n"
         "FS! : type='ui16' attr=0xd4 bytes=[00 00] value=0.00\n"},
        // One fan with a lower-case mode key.
        {"apple-silicon-1fan",
         "fans=1 device=Mac15,3\n"
         "fan0: rpm=1700 min=1700 max=5700 mode=0 target=1700 mode_key=F0md target_key=F0Tg\n"
         "ftst=absent\n",
         "device=Mac15,3 fans=1 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[01] value=1.00\n"
         "F0Ac: type='flt ' attr=0x80 bytes=[00 80 d4 44] value=1700.00\n"
         "F0Mn: type='flt ' attr=0x80 bytes=[00 80 d4 44] value=1700.00\n"
         "F0Mx: type='flt ' attr=0x80 bytes=[00 20 b2 45] value=5700.00\n"
         "F0Md: key_not_found_F0Md\n"
         "F0md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F0Tg: type='flt ' attr=0xd4 bytes=[00 80 d4 44] value=1700.00\n"
         "F0tg: key_not_found_F0tg\n" +
             kNoFan1Keys},
        // No fans: two status lines, and still all seventeen keys dumped.
        {"fanless", "fans=0 device=Mac14,2\nftst=absent\n",
         "device=Mac14,2 fans=0 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[00] value=0.00\n"
         "F0Ac: key_not_found_F0Ac\n"
         "F0Mn: key_not_found_F0Mn\n"
         "F0Mx: key_not_found_F0Mx\n"
         "F0Md: key_not_found_F0Md\n"
         "F0md: key_not_found_F0md\n"
         "F0Tg: key_not_found_F0Tg\n"
         "F0tg: key_not_found_F0tg\n" +
             kNoFan1Keys},
        // Reports read only: a machine that refuses manual mode looks ordinary.
        {"refuses-manual", kAppleSilicon2FanStatus, kAppleSilicon2FanDiag},
        // The same fans among 2,000 keys: only the model differs.
        {"apple-silicon-2000keys",
         "fans=2 device=Mac14,9" +
             kAppleSilicon2FanStatus.substr(kAppleSilicon2FanStatus.find('\n')),
         "device=Mac14,9" + kAppleSilicon2FanDiag.substr(kAppleSilicon2FanDiag.find(' '))},
        {"apple-silicon-3800keys",
         "fans=2 device=Mac14,14" +
             kAppleSilicon2FanStatus.substr(kAppleSilicon2FanStatus.find('\n')),
         "device=Mac14,14" + kAppleSilicon2FanDiag.substr(kAppleSilicon2FanDiag.find(' '))},
        // Fans held by the system show the mode as read: 3.
        {"apple-silicon-system-mode",
         "fans=2 device=Mac16,5\n"
         "fan0: rpm=1300 min=1300 max=5000 mode=3 target=1300 mode_key=F0md target_key=F0Tg\n"
         "fan1: rpm=1300 min=1300 max=5400 mode=3 target=1300 mode_key=F1md target_key=F1Tg\n"
         "ftst=0\n",
         "device=Mac16,5 fans=2 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
         "F0Ac: type='flt ' attr=0x80 bytes=[00 80 a2 44] value=1300.00\n"
         "F0Mn: type='flt ' attr=0x80 bytes=[00 80 a2 44] value=1300.00\n"
         "F0Mx: type='flt ' attr=0x80 bytes=[00 40 9c 45] value=5000.00\n"
         "F0Md: key_not_found_F0Md\n"
         "F0md: type='ui8 ' attr=0xd4 bytes=[03] value=3.00\n"
         "F0Tg: type='flt ' attr=0xd4 bytes=[00 80 a2 44] value=1300.00\n"
         "F0tg: key_not_found_F0tg\n"
         "F1Ac: type='flt ' attr=0x80 bytes=[00 80 a2 44] value=1300.00\n"
         "F1Mn: type='flt ' attr=0x80 bytes=[00 80 a2 44] value=1300.00\n"
         "F1Mx: type='flt ' attr=0x80 bytes=[00 c0 a8 45] value=5400.00\n"
         "F1Md: key_not_found_F1Md\n"
         "F1md: type='ui8 ' attr=0xd4 bytes=[03] value=3.00\n"
         "F1Tg: type='flt ' attr=0xd4 bytes=[00 80 a2 44] value=1300.00\n"
         "F1tg: key_not_found_F1tg\n"
         "Ftst: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "FS! : key_not_found_FS! \n"},
        // Reports read only: the fans not yet taken show the mode as read, 0.
        {"reclaims-manual",
         "fans=2 device=Mac15,9\n"
         "fan0: rpm=1200 min=1200 max=5700 mode=0 target=1200 mode_key=F0md target_key=F0Tg\n"
         "fan1: rpm=1200 min=1200 max=6200 mode=0 target=1200 mode_key=F1md target_key=F1Tg\n"
         "ftst=0\n",
         "device=Mac15,9 fans=2 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
         "F0Ac: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00\n"
         "F0Mn: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00\n"
         "F0Mx: type='flt ' attr=0x80 bytes=[00 20 b2 45] value=5700.00\n"
         "F0Md: key_not_found_F0Md\n"
         "F0md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F0Tg: type='flt ' attr=0xd4 bytes=[00 00 96 44] value=1200.00\n"
         "F0tg: key_not_found_F0tg\n"
         "F1Ac: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00\n"
         "F1Mn: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00\n"
         "F1Mx: type='flt ' attr=0x80 bytes=[00 c0 c1 45] value=6200.00\n"
         "F1Md: key_not_found_F1Md\n"
         "F1md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F1Tg: type='flt ' attr=0xd4 bytes=[00 00 96 44] value=1200.00\n"
         "F1tg: key_not_found_F1tg\n"
         "Ftst: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "FS! : key_not_found_FS! \n"},
        // Reports show what the keys read: fan 1's speed stays at 2000 rpm
        // whatever its target, which only a set shows.
        {"fans-not-following",
         "fans=2 device=MacBookPro16,2\n"
         "fan0: rpm=2160 min=2160 max=5927 mode=0 target=2160 mode_key=F0Md target_key=F0Tg\n"
         "fan1: rpm=2000 min=2000 max=5489 mode=0 target=2000 mode_key=F1Md target_key=F1Tg\n"
         "ftst=absent\n",
         "device=MacBookPro16,2 fans=2 uid=0\n"
         "FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00\n"
         "F0Ac: type='fpe2' attr=0x80 bytes=[21 c0] value=2160.00\n"
         "F0Mn: type='fpe2' attr=0xd4 bytes=[21 c0] value=2160.00\n"
         "F0Mx: type='fpe2' attr=0xd4 bytes=[5c 9c] value=5927.00\n"
         "F0Md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F0md: key_not_found_F0md\n"
         "F0Tg: type='fpe2' attr=0xd4 bytes=[21 c0] value=2160.00\n"
         "F0tg: key_not_found_F0tg\n"
         "F1Ac: type='fpe2' attr=0x80 bytes=[1f 40] value=2000.00\n"
         "F1Mn: type='fpe2' attr=0xd4 bytes=[1f 40] value=2000.00\n"
         "F1Mx: type='fpe2' attr=0xd4 bytes=[55 c4] value=5489.00\n"
         "F1Md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00\n"
         "F1md: key_not_found_F1md\n"
         "F1Tg: type='fpe2' attr=0xd4 bytes=[1f 40] value=2000.00\n"
         "F1tg: key_not_found_F1tg\n"
         "Ftst: key_not_found_Ftst\n"
         "FS! : type='ui16' attr=0xd4 bytes=[00 00] value=0.00\n"},
    };
    // Collects the file names of the rows; as a set it can be compared with the shipped files
    // whatever the order of the table.
    std::set<std::string> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        // The table holds bare names, as ofExample() takes them, so the file ending is added for
        // the comparison with exampleMachineFiles().
        covered.insert(std::string(c.example) + ".machine");
        MachineCopy machine = MachineCopy::ofExample(c.example);
        // Both commands run on the same copy, status first. If status altered one of the keys that
        // diag dumps, the diag text would no longer match.
        expectOutputOnly(machine.run({"status"}), c.status, 0);
        expectOutputOnly(machine.run({"diag"}), c.diag, 0);
    }
    // Equality works in both directions: a shipped machine without a row fails the test, and so
    // does a row whose name is not among the shipped files.
    EXPECT_EQ(covered, exampleMachineFiles()) << "every shipped example has its reports here";
}

TEST(Reports, BuiltInDefaultMachineAndTrailingWords) {
    FANHELPER_REQUIRE_ROOT();
    // A missing machine file is created from the built-in default machine.
    MachineCopy machine = MachineCopy::missing();
    // The extra word must change nothing in the report. This has to be the first run on the
    // missing file, because it is the one that creates the file and says so; the diag run below
    // finds the file in place and is expected to print its report only.
    const ProcessResult status = machine.run({"status", "--verbose"});
    EXPECT_EQ(status.out, kAppleSilicon2FanStatus);
    // The notice about the new file belongs on the error stream, so standard output remains
    // exactly the report. That is why the three parts of the result are checked one by one here.
    EXPECT_EQ(status.err, machine.createdLine());
    EXPECT_EQ(status.exitStatus, 0);
    expectOutputOnly(machine.run({"diag", "extra", "words"}), kAppleSilicon2FanDiag, 0);
}

TEST(Reports, NormalUserSeesTheReports) {
    // Root is needed although the reports are read as a normal user: starting a child process
    // under another user id takes that privilege.
    FANHELPER_REQUIRE_ROOT();
    MachineCopy machine = MachineCopy::ofExample("apple-silicon-2fan");
    // Comes before both runs, since the copy is made by root and is then used by a process with
    // the id kNormalUid.
    machine.openToEveryone();
    expectOutputOnly(machine.run({"status"}, kNormalUid), kAppleSilicon2FanStatus, 0);
    std::string diag = kAppleSilicon2FanDiag;
    // Only the diag header names the user, so the status text is compared unchanged above. "uid=0"
    // is five characters long and is replaced as a whole: an id of 501 would give "uid=501". The
    // edit is made on a local copy, as other tests compare the shared constant with uid=0.
    diag.replace(diag.find("uid=0"), 5, "uid=" + std::to_string(kNormalUid));
    expectOutputOnly(machine.run({"diag"}, kNormalUid), diag, 0);
}

// What one `status` costs in exchanges, counted in the simulator's trace:
// each key's information is asked once, and a machine whose fan count says
// none stops at fan 0's measured speed.
TEST(Reports, StatusExchanges) {
    const struct {
        const char* example;
        // A key that is absent costs one exchange, since no read follows the question about it;
        // one that is present costs two. So the fanless machine makes 2 + 1 + 1 + 1 = 5 and the
        // two-fan machine 26. The match is exact: a single repeated question for each fan would
        // already give 28.
        size_t exchanges;
    } cases[] = {
        // FNum (information, read), F0Ac, F0ac, Ftst.
        {"fanless", 5},
        // FNum, six roles probed for each of two fans, their five keys read
        // and Ftst (information, read).
        {"apple-silicon-2fan", 2 + 12 + 10 + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.example);
        MachineCopy machine = MachineCopy::ofExample(c.example);
        // Declared inside the loop, so each machine gets a fresh trace and the counts of two rows
        // cannot add up. It must live until the trace has been read.
        TempDir dir;
        ProcessOptions options;
        // The helper is started through runHelper() and not machine.run(), so that the trace file
        // can be named in its environment next to the machine file.
        options.env = {"TARNWICK_SMC_SIM=" + machine.path(),
                       "TARNWICK_SMC_SIM_TRACE=" + dir.file("trace")};
        // A failed status would leave a trace that says nothing about the cost of a whole report,
        // so the count is not attempted then.
        ASSERT_EQ(runHelper({"status"}, options).exitStatus, 0);
        const std::string trace = dir.read("trace");
        // Each exchange is one line of the trace, so the newlines are counted. std::count returns
        // a signed number; the cast lets it be compared with the unsigned expectation without a
        // sign mismatch. On failure the whole trace is printed, which shows the surplus or missing
        // exchange.
        EXPECT_EQ(static_cast<size_t>(std::count(trace.begin(), trace.end(), '\n')), c.exchanges)
            << trace;
    }
}

}  // namespace
}  // namespace fanhelper::testing
