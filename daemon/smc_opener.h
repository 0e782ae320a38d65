#pragma once

#include <functional>
#include <memory>

#include "smc/smc.h"

namespace fanhelper {

/// Opens an SMC for one request; nothing when none can be opened.
using SmcOpener = std::function<std::shared_ptr<SMC>()>;

}  // namespace fanhelper
