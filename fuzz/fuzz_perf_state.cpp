// Feeds arbitrary text to the reader of the performance-mode state file, the
// file a crashed or older daemon, or a damaged disk, leaves behind. What it
// reads must survive being written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "perf/performance_mode.h"
#include "platform/text.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<fanhelper::PerfEntry> entries = fanhelper::parsePerformanceEntries(text);
    if (!fanhelper::isValidUtf8(text)) {
        require(entries.empty());
    }
    size_t lines = 1;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    require(entries.size() <= lines);
    const std::string written = fanhelper::formatPerformanceEntries(entries);
    require(fanhelper::parsePerformanceEntries(written) == entries);
    return 0;
}
