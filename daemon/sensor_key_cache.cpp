/*
 * Scans for sensor keys on first use by either method and serves both from the one kept list
 * afterwards.
 */
#include "daemon/sensor_key_cache.h"

namespace fanhelper {

Result<std::vector<SensorReading>, SMCError> SensorKeyCache::readings(SMC& smc) {
    if (keys_) {
        return readSensors(smc, *keys_);
    }
    auto scan = scanSensors(smc);
    if (!scan) {
        return scan.error();
    }
    // The scan already holds readings, so the first call returns those instead of reading every
    // key again.
    SensorScan found = std::move(scan).value();
    keys_ = std::move(found.keys);
    return std::move(found.readings);
}

Result<std::vector<SensorKey>, SMCError> SensorKeyCache::keys(SMC& smc) {
    if (!keys_) {
        auto scan = scanSensors(smc);
        if (!scan) {
            return scan.error();
        }
        keys_ = std::move(scan).value().keys;
    }
    return *keys_;
}

}  // namespace fanhelper
