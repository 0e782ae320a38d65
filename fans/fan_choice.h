#pragma once

#include <optional>
#include <vector>

#include "fans/fan.h"

namespace fanhelper {

/// Whether a fan command may go on with `fans` for `fan` (nothing: every
/// fan): "no_fan" on a machine without fans, whatever was named, and
/// "no_such_fan fan=N" for an index that is none of them. Reads and writes
/// nothing, so a refusal leaves the machine as it was.
std::optional<FanFailure> refuseFanChoice(const std::vector<Fan>& fans, std::optional<int> fan);

}  // namespace fanhelper
