#include "platform/machine_model.h"

#include <sys/sysctl.h>
#include <sys/types.h>

#include <vector>

#include "platform/text.h"

namespace fanhelper {

std::string hardwareModel() {
    constexpr const char* kName = "hw.model";
    constexpr const char* kUnknown = "unknown";
    // First ask for the size only, then fetch into a buffer of exactly that
    // size; the model's length differs between machines.
    size_t size = 0;
    if (sysctlbyname(kName, nullptr, &size, nullptr, 0) != 0 || size == 0) {
        return kUnknown;
    }
    std::vector<char> buffer(size, '\0');
    if (sysctlbyname(kName, buffer.data(), &size, nullptr, 0) != 0) {
        return kUnknown;
    }
    // The value is NUL-terminated; stop at the first NUL within the buffer.
    // The text ends up in report lines, so bytes that are not UTF-8 are
    // replaced rather than passed on.
    size_t length = 0;
    while (length < buffer.size() && buffer[length] != '\0') {
        ++length;
    }
    return decodeUtf8Lossy(std::string_view(buffer.data(), length));
}

}  // namespace fanhelper
