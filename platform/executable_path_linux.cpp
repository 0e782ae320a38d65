#include <limits.h>
#include <stdlib.h>

#include "platform/executable_path.h"

namespace fanhelper {

std::optional<std::string> runningExecutablePath() {
    // /proc/self/exe names the mapped file; once that file is unlinked the
    // link reads "PATH (deleted)", which realpath cannot resolve.
    char buffer[PATH_MAX];
    if (realpath("/proc/self/exe", buffer) == nullptr) {
        return std::nullopt;
    }
    return std::string(buffer);
}

}  // namespace fanhelper
