#pragma once

#include <string>
#include <vector>

#include "platform/exit_status.h"

namespace fanhelper {

/// `history [--last SPAN] [--csv | --json | --svg FILE] [--socket PATH]`: what
/// the daemon remembers of the last SPAN (default 1h): a plot on a terminal,
/// CSV when piped or asked for, the daemon's JSON object, or an SVG file.
ExitStatus historyCommand(const std::vector<std::string>& arguments);

/// `events [--last SPAN] [--socket PATH]`: the daemon's events of the last
/// SPAN (default 24h), a readable line each in local time.
ExitStatus eventsCommand(const std::vector<std::string>& arguments);

}  // namespace fanhelper
