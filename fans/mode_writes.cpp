/*
 * Keeps one record per fan index and judges from its mode and age whether that write may still
 * change what the fan reads. Both questions use the same strict deadline, so at the deadline
 * itself both answer false. Old records stay in the map and simply stop counting.
 */
#include "fans/mode_writes.h"

#include "fans/fan_modes.h"
#include "fans/fan_timing.h"

namespace fanhelper {

double ModeWrite::shownBy() const {
    return at + fan_timing::kModeWriteShowsWithin;
}

void ModeWrites::accepted(const std::vector<Fan>& fans, double mode, double at) {
    for (const Fan& fan : fans) {
        last_[fan.index] = ModeWrite{mode, at};
    }
}

std::optional<ModeWrite> ModeWrites::last(int fan) const {
    auto it = last_.find(fan);
    return it == last_.end() ? std::nullopt : std::optional<ModeWrite>(it->second);
}

bool ModeWrites::manualStillToShow(int fan, double at) const {
    const std::optional<ModeWrite> write = last(fan);
    return write && fan_modes::isManualMode(write->mode) && at < write->shownBy();
}

bool ModeWrites::returnStillToShow(int fan, double at) const {
    const std::optional<ModeWrite> write = last(fan);
    return write && !fan_modes::isManualMode(write->mode) && at < write->shownBy();
}

void ModeWrites::merge(const ModeWrites& later) {
    for (const auto& [fan, write] : later.last_) {
        auto it = last_.find(fan);
        // On equal times the incoming write wins, as it is taken to be the later one.
        if (it == last_.end() || it->second.at <= write.at) {
            last_[fan] = write;
        }
    }
}

}  // namespace fanhelper
