#pragma once

#include <string>

#include "daemon/held_fans.h"
#include "daemon/sensor_key_cache.h"
#include "daemon/smc_opener.h"

namespace fanhelper {

/// Turns one request text (decoded UTF-8, possibly with its line feed) into
/// one reply line without a line feed. Never fails. `sensorKeys` is what the
/// daemon keeps from one request to the next; without it, a fresh one serves
/// this request alone. The fan commands keep `held` up to date as they go;
/// without it, nobody keeps account.
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys, HeldFans& held);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc);

}  // namespace fanhelper
