#pragma once

#include <cstdint>
#include <vector>

namespace fanhelper {

/// Raw bytes as they cross a boundary: an SMC parameter block, a socket.
using Bytes = std::vector<uint8_t>;

}  // namespace fanhelper
