#include "daemon/daemon_settings.h"

#include <algorithm>

#include "daemon/fan_daemon.h"
#include "platform/text.h"

namespace fanhelper {

namespace {

// The argument that follows the first occurrence of `option`, if any.
const std::string* valueAfter(const std::vector<std::string>& arguments,
                              const std::string& option) {
    auto it = std::find(arguments.begin(), arguments.end(), option);
    if (it == arguments.end() || std::next(it) == arguments.end()) {
        return nullptr;
    }
    return &*std::next(it);
}

}  // namespace

DaemonSettings daemonSettings(const std::vector<std::string>& arguments) {
    DaemonSettings settings;
    const std::string* socket = valueAfter(arguments, "--socket");
    settings.socketPath = socket ? *socket : std::string(FanDaemon::socketPath);
    if (const std::string* uid = valueAfter(arguments, "--allowed-uid")) {
        settings.allowedUid = parseUInt32(*uid).value_or(0);
    }
    return settings;
}

}  // namespace fanhelper
