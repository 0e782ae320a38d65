// Feeds arbitrary text to the reader of the history file, which a daemon
// killed mid-write, an older or newer build, or a damaged disk leaves
// behind. What it takes, written again, must read back and write the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/history_file.h"
#include "history/history_ring.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto decoded = fanhelper::decodeHistoryFile(text);
    if (!decoded) {
        require(decoded.error().rfind("line ", 0) == 0 || decoded.error().rfind("larger", 0) == 0);
        return 0;
    }
    require(decoded.value().samples.size() <= fanhelper::HistoryRing::kMostSamples);
    require(decoded.value().events.size() <= fanhelper::HistoryRing::kMostEvents);
    const std::string written = fanhelper::encodeHistoryFile(decoded.value());
    const auto again = fanhelper::decodeHistoryFile(written);
    require(again.ok());
    require(fanhelper::encodeHistoryFile(again.value()) == written);
    return 0;
}
