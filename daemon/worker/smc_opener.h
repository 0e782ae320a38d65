#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fans/fan.h"

#include "smc/smc.h"

namespace fanhelper {

/// Opens an SMC for one request; nothing when none can be opened.
using SmcOpener = std::function<std::shared_ptr<SMC>()>;

/// The fans of a connection an SmcOpener gave: discovered on it, or kept
/// from before. None given: discoverFans().
using FanDiscovery = std::function<std::vector<Fan>(SMC&)>;

}  // namespace fanhelper
