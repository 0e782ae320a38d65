#pragma once

#include <string>
#include <vector>

#include "platform/exit_status.h"

namespace fanhelper {

/// `profile save|set|use|list|show|delete|boot|power ...`: the daemon's
/// PROFILE request of the same words, and its reply (exit 0 for OK, 3 for
/// ERROR, 69 when no daemon answers).
ExitStatus profileCommand(const std::vector<std::string>& arguments);

/// `curve <fan|all> <sensors> <points> [options]`: the curve is set in the
/// daemon's profile "cli", which is then applied, so that the daemon keeps
/// following it after the command has ended.
ExitStatus curveCommand(const std::vector<std::string>& arguments);

}  // namespace fanhelper
