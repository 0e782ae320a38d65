#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/history/spark_line.h"

namespace fanhelper {

/// The lines that show one status event of a watching session: a heading with
/// `time`, the machine and the unlock key, then one line per fan, e.g.
///   05:12:09  Mac14,6  ftst=1
///   fan 0: 3360 rpm, target 3360 rpm, manual (1200..4800 rpm)
/// An event that carries an error, or that does not read as a status, is the
/// heading and one line saying so. A fan with recent speeds in `sparks` has
/// their spark line at its line's end, between its lowest and highest speed.
std::vector<std::string> watchBlock(std::string_view eventJson, std::string_view time,
                                    const FanSpeeds& sparks = {});

/// The text that replaces the block of `previousLines` lines shown last on a
/// terminal with `lines`: the cursor goes back up, the old lines are cleared.
std::string redrawnBlock(std::size_t previousLines, const std::vector<std::string>& lines);

}  // namespace fanhelper
