#include "sim/simulated_machine.h"

namespace fanhelper {

const std::string& defaultMachineText() {
    // Kept identical to examples/machines/apple-silicon-2fan.machine.
    static const std::string text =
        R"(# Apple-silicon-style machine with two fans (the simulator's built-in default).
# Speeds are single-precision floats. The lower-case mode keys refuse manual
# mode until the unlock key Ftst is set, and a mode change shows 0.3 seconds
# after it is written. Each fan's measured speed follows its target.
machine model="Mac14,6" privileged-writes=yes
key FNum   type="ui8 " size=1 attr=0x80 value=2
key F0Ac   type="flt " size=4 attr=0x80 follows=F0Tg
key F0Mn   type="flt " size=4 attr=0x80 value=1200
key F0Mx   type="flt " size=4 attr=0x80 value=4800
key F0Tg   type="flt " size=4 attr=0xd4 value=1800 clamp=0..6000
key F0md   type="ui8 " size=1 attr=0xd4 value=0 locked-by=Ftst delay=0.3
key F1Ac   type="flt " size=4 attr=0x80 follows=F1Tg
key F1Mn   type="flt " size=4 attr=0x80 value=1400
key F1Mx   type="flt " size=4 attr=0x80 value=5200
key F1Tg   type="flt " size=4 attr=0xd4 value=2000 clamp=0..6000
key F1md   type="ui8 " size=1 attr=0xd4 value=0 locked-by=Ftst delay=0.3
key Ftst   type="ui8 " size=1 attr=0xd4 value=0
key "FS! " type=ui16   size=2 attr=0x80 bytes=0000
)";
    return text;
}

}  // namespace fanhelper
