#include <sys/xattr.h>

#include "install/helper_files.h"

namespace fanhelper {

void removeQuarantine(const std::string& path) {
    // Gatekeeper refuses to let launchd start a quarantined executable.
    (void)removexattr(path.c_str(), "com.apple.quarantine", 0);
}

}  // namespace fanhelper
