#pragma once

#include <functional>
#include <memory>
#include <string>

#include "daemon/sensor_key_cache.h"
#include "smc/smc.h"

namespace fanhelper {

/// Opens an SMC for one request; nothing when none can be opened.
using SmcOpener = std::function<std::shared_ptr<SMC>()>;

/// Turns one request text (decoded UTF-8, possibly with its line feed) into
/// one reply line without a line feed. Never fails. `sensorKeys` is what the
/// daemon keeps from one request to the next; without it, a fresh one serves
/// this request alone.
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc);

}  // namespace fanhelper
