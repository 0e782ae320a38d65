// Feeds arbitrary text to the profiles file's decoder, the file the daemon
// reads as root at start. It must refuse or accept without fault, and a file
// it accepts must keep its meaning through the daemon's own save.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/profiles/profile_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = fanhelper::decodeProfiles(text);
    if (!decoded) {
        return 0;
    }
    auto again = fanhelper::decodeProfiles(fanhelper::encodeProfiles(decoded.value()));
    if (!again || !(again.value() == decoded.value())) {
        __builtin_trap();
    }
    return 0;
}
