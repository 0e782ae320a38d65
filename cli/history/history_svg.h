#pragma once

#include <cstdint>
#include <string>

#include "cli/history/history_data.h"

namespace fanhelper {

/// What an SVG is drawn for.
struct SvgFrame {
    int seconds = 3600;  // the span asked for
    std::string spanText = "1h";
    std::int64_t now = 0;  // UTC seconds: the end of the span before the first sample
    long utcOffset = 0;    // the local time's seconds east of UTC
};

/// The history as a standalone SVG document, the same plot as on a terminal:
/// a panel per series with its axis, the time along the bottom, and each
/// event as a dashed mark across the panels, labelled beneath and titled with
/// its readable line. Nothing in it runs or loads anything: no scripts, no
/// links, no external fonts or images.
std::string historySvg(const History& history, const SvgFrame& frame);

}  // namespace fanhelper
