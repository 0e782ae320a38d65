// set and auto of the built binary on the simulated machines. These runs wait
// in real time: the waits are the fan protocol's own and cannot be skipped.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/cli/cli_run.h"

namespace fanhelper::testing {
namespace {

// The default machine's mode keys take only once Ftst is set: set leaves the
// unlock held so the fans stay manual, and auto releases it.
TEST(FanControl, DefaultMachineUnlocksForSetAndReleasesOnAuto) {
    MachineCopy machine = MachineCopy::missing();
    expectOutputOnly(machine.run({"set", "60"}),
                     "OK fan_power=60% fans=2 targets=3360,3680rpm mode=manual\n", 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=Mac14,6\n"
                     "fan0: rpm=3360 min=1200 max=4800 mode=1 target=3360 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=3680 min=1400 max=5200 mode=1 target=3680 mode_key=F1md "
                     "target_key=F1Tg\n"
                     "ftst=1\n",
                     0);
    expectOutputOnly(machine.run({"auto"}), "OK fans=automatic\n", 0);
    expectOutputOnly(machine.run({"status"}),
                     "fans=2 device=Mac14,6\n"
                     "fan0: rpm=3360 min=1200 max=4800 mode=0 target=3360 mode_key=F0md "
                     "target_key=F0Tg\n"
                     "fan1: rpm=3680 min=1400 max=5200 mode=0 target=3680 mode_key=F1md "
                     "target_key=F1Tg\n"
                     "ftst=0\n",
                     0);
}

}  // namespace
}  // namespace fanhelper::testing
