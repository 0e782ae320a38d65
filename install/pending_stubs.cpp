// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include "install/daemon_plist.h"
#include "install/installer.h"

namespace fanhelper {
std::string daemonPlist(uint32_t) {
    return "";
}
int32_t installDaemon(const std::vector<std::string>&, const std::string&) {
    return 3;
}
int32_t uninstallDaemon() {
    return 3;
}
}  // namespace fanhelper
