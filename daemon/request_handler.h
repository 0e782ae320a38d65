#pragma once

#include <functional>
#include <memory>
#include <string>

#include "smc/smc.h"

namespace fanhelper {

/// Opens an SMC for one request; nothing when none can be opened.
using SmcOpener = std::function<std::shared_ptr<SMC>()>;

/// Turns one request text (decoded UTF-8, possibly with its line feed) into
/// one reply line without a line feed. Never fails.
std::string handleDaemonRequest(const std::string& request);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc);

}  // namespace fanhelper
