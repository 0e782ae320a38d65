#include "platform/machine_model.h"

namespace fanhelper {

// Only macOS has a model identifier; the simulated machine supplies its own.
std::string hardwareModel() {
    return "unknown";
}

}  // namespace fanhelper
