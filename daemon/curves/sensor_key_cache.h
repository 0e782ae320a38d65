#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/sensors.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// The daemon's list of sensor keys, found once through the key table and
/// kept for the life of the process: a machine's keys do not change while it
/// runs, and the search costs hundreds of exchanges on a real Mac (thousands
/// when the table is out of order and has to be walked whole).
/// The server loop owns one and hands it to every request; it is used by one
/// thread only.
class SensorKeyCache {
  public:
    /// Every sensor's reading, sorted by key. The first call walks the key
    /// table; later calls read the kept keys afresh, two exchanges each. A
    /// walk that fails keeps nothing, so the next call walks again. A key of
    /// the table whose type could not be learnt (every exchange about it
    /// failed) is asked again at every call and joins the kept keys once its
    /// type is known.
    Result<std::vector<SensorReading>, SMCError> readings(SMC& smc);

    /// The sensor keys, found as the first readings() finds them (and kept
    /// the same way); once known, asking costs no exchange.
    Result<std::vector<SensorKey>, SMCError> keys(SMC& smc);

    /// The sensor keys the system refused when they were found, sorted; not
    /// asked again (empty until a walk succeeds).
    const std::vector<std::string>& refused() const { return refused_; }

  private:
    std::optional<std::vector<SensorKey>> keys_;
    std::vector<std::string> untyped_;
    std::vector<std::string> refused_;
};

}  // namespace fanhelper
