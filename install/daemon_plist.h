#pragma once

#include <cstdint>
#include <string>

namespace fanhelper {

/// The launchd job definition for the installed daemon and `allowedUID`.
std::string daemonPlist(uint32_t allowedUID);

}  // namespace fanhelper
