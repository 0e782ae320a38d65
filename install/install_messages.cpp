/*
 * Builds the result lines of install and uninstall as strings and leaves printing them to the
 * callers.
 */
#include "install/install_messages.h"

#include "install/installed_daemon.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"

namespace fanhelper::install_messages {

std::string installed(uint32_t allowedUID) {
    std::string line = "OK daemon_installed label=";
    line += InstalledDaemon::label;
    line += " socket=";
    line += FanDaemon::socketPath;
    line += " allowed_uid=";
    line += std::to_string(allowedUID);
    return line;
}

std::string installFailed(std::string_view description) {
    std::string line = "ERROR daemon_install_failed ";
    line += description;
    return line;
}

// Trimming takes off the line break that usually ends launchctl's output, so the next field
// follows on the same line. An output that is empty leaves two spaces, as in "bootstrap=0
// kickstart=0".
std::string startFailed(const LaunchctlResult& bootstrap, const LaunchctlResult& kickstart) {
    std::string line = "ERROR daemon_start_failed bootstrap=";
    line += std::to_string(bootstrap.status);
    line += " ";
    line += trimWhitespace(bootstrap.output);
    line += " kickstart=";
    line += std::to_string(kickstart.status);
    line += " ";
    line += trimWhitespace(kickstart.output);
    line += kLoginItemsHint;
    return line;
}

std::string removed(std::string_view what, std::string_view where) {
    return "removed " + std::string(what) + " " + std::string(where);
}

// `leftWords` comes already joined with commas, such as "plist,helper"; no separator is added
// here.
std::string uninstallIncomplete(std::string_view leftWords) {
    return "ERROR daemon_uninstall_incomplete left=" + std::string(leftWords);
}

}  // namespace fanhelper::install_messages
