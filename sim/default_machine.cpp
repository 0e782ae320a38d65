/*
 * Supplies the built-in two-fan machine as text, one key to a line with its type, size, attribute
 * and either a value, bytes or the key it follows. The measured speeds have no value of their own:
 * F0Ac follows F0Tg, which starts at 1800. Each target's clamp of 0..6000 is wider than its fan's
 * minimum and maximum, 1200 to 4800 for the first fan.
 */
#include "sim/simulated_machine.h"

namespace fanhelper {

// The string is built on the first call and lives until the program ends, so callers may keep the
// reference. Inside the raw literal the # lines are part of the text, which starts at the first #
// without a blank line before it.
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
# Temperature sensors, in degrees Celsius: CPU cores (Tp, Te), GPU (Tg),
# battery, airflow and storage.
key Tp01   type="flt " size=4 attr=0x80 value=45.5
key Tp05   type="flt " size=4 attr=0x80 value=47.25
key Tp09   type="flt " size=4 attr=0x80 value=46
key Tp0D   type="flt " size=4 attr=0x80 value=44.75
key Te05   type="flt " size=4 attr=0x80 value=38.5
key Tg05   type="flt " size=4 attr=0x80 value=41
key Tg0D   type="flt " size=4 attr=0x80 value=40.5
key TB1T   type="flt " size=4 attr=0x80 value=31
key TaLP   type="flt " size=4 attr=0x80 value=34.5
key TH0x   type="flt " size=4 attr=0x80 value=36.25
)";
    return text;
}

}  // namespace fanhelper
