#pragma once

#include <string>

#include "cli/history/history_data.h"

namespace fanhelper {

/// The samples as CSV for scripts: a header, then one row per sample, oldest
/// first:
///   time,cpu_c,gpu_c,guard,fan0_rpm,fan0_target_rpm,fan0_mode,fan0_owner,...
///   2025-12-19T08:00:05Z,61.5,,none,1800,1800,automatic,none
/// The time in UTC, a value not read left empty, numbers to one decimal.
std::string historyCsv(const History& history);

}  // namespace fanhelper
