// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include <cstdlib>

#include "daemon/daemon_client.h"
#include "daemon/daemon_server.h"
#include "daemon/request_handler.h"

namespace fanhelper {
void runDaemon(const std::vector<std::string>&) {
    std::exit(1);
}
namespace FanDaemonClient {
FanDaemonClientResult send(const std::string&, int) {
    return {};
}
}  // namespace FanDaemonClient
}  // namespace fanhelper
