#include "smc/smc.h"

namespace fanhelper {

// Only macOS has the AppleSMC service; elsewhere the simulated machine is the
// one way to reach an SMC.
std::shared_ptr<SmcTransport> makePlatformTransport() {
    return nullptr;
}

}  // namespace fanhelper
