// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include "sim/simulated_machine.h"
#include "sim/smc_provider.h"

namespace fanhelper {
std::shared_ptr<SMC> openSMC() {
    return nullptr;
}
}  // namespace fanhelper
