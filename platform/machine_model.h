#pragma once

#include <string>

namespace fanhelper {

/// The machine's model identifier (sysctl "hw.model" on macOS), or "unknown".
std::string hardwareModel();

}  // namespace fanhelper
