/*
 * Scans the machine for sensor keys once, then serves later calls from the kept list. Whichever of
 * readings() and keys() succeeds first fills that list for both. Later readings are taken afresh,
 * and late finds are merged in so that the order by key survives.
 */
#include "daemon/curves/sensor_key_cache.h"

#include <algorithm>
#include <iterator>

namespace fanhelper {
namespace {

// Both lists must already be sorted by key: a, d merged with b gives a, b, d.
template <typename T>
void mergeByKey(std::vector<T>& into, std::vector<T> more) {
    // The returned iterator stays valid if the vector reallocates, and equals the end when nothing
    // was added, which makes the merge a no-op.
    const auto middle = into.insert(into.end(), std::make_move_iterator(more.begin()),
                                    std::make_move_iterator(more.end()));
    std::inplace_merge(into.begin(), middle, into.end(),
                       [](const T& a, const T& b) { return a.key < b.key; });
}

}  // namespace

Result<std::vector<SensorReading>, SMCError> SensorKeyCache::readings(SMC& smc) {
    if (!keys_) {
        auto scan = scanSensors(smc);
        if (!scan) {
            return scan.error();
        }
        SensorScan found = std::move(scan).value();
        keys_ = std::move(found.keys);
        untyped_ = std::move(found.untyped);
        refused_ = std::move(found.refused);
        return std::move(found.readings);
    }
    std::vector<SensorReading> readings = readSensors(smc, *keys_);
    if (!untyped_.empty()) {
        SensorScan late = lookAtSensorKeys(smc, untyped_);
        // Only the keys still without a type are kept for the next call.
        untyped_ = std::move(late.untyped);
        const auto middle =
            refused_.insert(refused_.end(), late.refused.begin(), late.refused.end());
        std::inplace_merge(refused_.begin(), middle, refused_.end());
        // Joined after the kept keys were read above, so a late key is not read twice in this
        // call.
        mergeByKey(*keys_, std::move(late.keys));
        mergeByKey(readings, std::move(late.readings));
    }
    return readings;
}

Result<std::vector<SensorKey>, SMCError> SensorKeyCache::keys(SMC& smc) {
    if (!keys_) {
        auto scan = scanSensors(smc);
        if (!scan) {
            return scan.error();
        }
        SensorScan found = std::move(scan).value();
        keys_ = std::move(found.keys);
        refused_ = std::move(found.refused);
    }
    return *keys_;
}

}  // namespace fanhelper
