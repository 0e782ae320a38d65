// status and diag of the built binary on the simulated machines.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/cli/cli_run.h"

namespace fanhelper::testing {
namespace {

TEST(Reports, BuiltInDefaultMachine) {
    MachineCopy machine = MachineCopy::missing();
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=Mac14,6\n"
                     "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md "
                     "target_key=F1Tg\n"
                     "ftst=0\n",
                     0);
    // Trailing words are ignored.
    expectOutputOnly(machine.run({"diag", "--verbose"}),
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
                     "FS! : type='ui16' attr=0x80 bytes=[00 00] value=0.00\n",
                     0);
}

}  // namespace
}  // namespace fanhelper::testing
