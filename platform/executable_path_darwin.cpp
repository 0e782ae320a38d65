#include <limits.h>
#include <mach-o/dyld.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "platform/executable_path.h"

namespace fanhelper {

std::optional<std::string> runningExecutablePath() {
    // _NSGetExecutablePath may hand back a path through symbolic links or
    // with "." and ".." in it; realpath makes it the file itself.
    uint32_t size = PATH_MAX;
    std::vector<char> path(size);
    if (_NSGetExecutablePath(path.data(), &size) != 0) {
        // The size now holds what is needed.
        path.resize(size);
        if (_NSGetExecutablePath(path.data(), &size) != 0) {
            return std::nullopt;
        }
    }
    char resolved[PATH_MAX];
    if (realpath(path.data(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

}  // namespace fanhelper
