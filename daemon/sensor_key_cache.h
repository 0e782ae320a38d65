#pragma once

#include <optional>
#include <vector>

#include "fans/sensors.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// The daemon's list of sensor keys, found once through the key table and
/// kept for the life of the process: a machine's keys do not change while it
/// runs, and the search costs hundreds of exchanges on a real Mac (thousands
/// when the table is out of order and has to be walked whole).
/// The server loop owns one and hands it to every request.
class SensorKeyCache {
  public:
    /// Every sensor's reading. The first call walks the key table; later
    /// calls read the kept keys afresh, two exchanges each. A walk that fails
    /// keeps nothing, so the next call walks again.
    Result<std::vector<SensorReading>, SMCError> readings(SMC& smc);

    /// The sensor keys, found as the first readings() finds them (and kept
    /// the same way); once known, asking costs no exchange.
    Result<std::vector<SensorKey>, SMCError> keys(SMC& smc);

  private:
    std::optional<std::vector<SensorKey>> keys_;
};

}  // namespace fanhelper
