#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/history/history_data.h"

namespace fanhelper {

/// What a plot is drawn for.
struct PlotFrame {
    std::size_t width = 80;  // the terminal's columns
    int seconds = 3600;      // the span asked for
    std::string spanText = "1h";
    std::int64_t now = 0;  // UTC seconds: the end of the span before the first sample
    long utcOffset = 0;    // the local time's seconds east of UTC
};

/// The history as a plot `frame.width` columns wide: a heading, then a framed
/// panel of block characters per series (the CPU's temperature, the GPU's
/// when read, each fan's speed), the time along the bottom in local time,
/// and the events marked underneath with a legend of their marks. Each column
/// is an equal share of the span; a column without a reading stays empty.
std::vector<std::string> historyPlot(const History& history, const PlotFrame& frame);

/// How many columns of the terminal `text` (UTF-8) takes: one per character.
std::size_t displayWidth(std::string_view text);

}  // namespace fanhelper
