#pragma once

#include <cstdint>
#include <vector>

#include "history/history_sample.h"

namespace fanhelper {

/// `samples` (oldest first) in steps of `step` seconds counted back from
/// `end`: each step that holds samples becomes one, at the time of its last
/// sample, with the mean of its speeds, targets and temperatures (nothing
/// only when none of them was read) and the last mode, owner and guard. A
/// step of the sampling period or less leaves the samples as they are.
/// Samples with another fan count than the last one are left out.
std::vector<HistorySample> averageByStep(const std::vector<HistorySample>& samples, int step,
                                         int64_t end);

}  // namespace fanhelper
