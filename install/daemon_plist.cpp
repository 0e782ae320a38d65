/*
 * Composes the launchd property list that starts the daemon, as text, one element per line. The
 * program arguments come first, with optional settings added only when given, then the keys that
 * govern starting, stopping and logging. Team ids, the history file path and bundle ids pass
 * through xmlEscaped, while the constants and numbers are written as they are.
 */
#include "install/daemon_plist.h"

#include "install/installed_daemon.h"
#include "protocol/fan_daemon.h"
#include "protocol/history_file_option.h"
#include "protocol/team_ids.h"
#include "protocol/thermal_ceiling.h"

namespace fanhelper {
namespace {

// Looks at each input character once, so the ampersand that begins an inserted entity is not
// escaped again.
std::string xmlEscaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

std::string daemonPlist(uint32_t allowedUID, const std::vector<std::string>& appBundleIds,
                        const std::vector<std::string>& teamIds, std::optional<int> thermalCeiling,
                        const std::optional<std::string>& historyFile) {
    // launchd reads these exact arguments back into the daemon role, so the
    // array must match what --daemon parses at start.
    std::string text;
    // Appends one line made of up to three pieces. The views are used only during the call, so a
    // temporary from std::to_string may be passed. Nothing is escaped here; that is left to the
    // caller.
    auto line = [&text](std::string_view indent, std::string_view a, std::string_view b = {},
                        std::string_view c = {}) {
        text += indent;
        text += a;
        text += b;
        text += c;
        text += '\n';
    };
    constexpr std::string_view entry = "    ";
    constexpr std::string_view element = "        ";
    // The XML declaration has to be the very first thing in the text, so no line may go before it.
    line("", R"(<?xml version="1.0" encoding="UTF-8"?>)");
    line("", R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" )"
             R"("http://www.apple.com/DTDs/PropertyList-1.0.dtd">)");
    line("", R"(<plist version="1.0">)");
    line("", "<dict>");
    line(entry, "<key>Label</key>");
    line(entry, "<string>", InstalledDaemon::label, "</string>");
    line(entry, "<key>ProgramArguments</key>");
    line(entry, "<array>");
    line(element, "<string>", InstalledDaemon::installedHelperPath, "</string>");
    line(element, "<string>--daemon</string>");
    line(element, "<string>--socket</string>");
    line(element, "<string>", FanDaemon::socketPath, "</string>");
    line(element, "<string>--allowed-uid</string>");
    line(element, "<string>", std::to_string(allowedUID), "</string>");
    // Option and value are separate array elements because launchd hands each over as one
    // argument, with no shell to split them. Two teams therefore give four elements, the option
    // repeated before each id.
    for (const std::string& team : teamIds) {
        line(element, "<string>", kAllowedTeamIdOption, "</string>");
        line(element, "<string>", xmlEscaped(team), "</string>");
    }
    // Tests whether a ceiling was given, not its value, so a ceiling of 0 would still be written.
    if (thermalCeiling) {
        line(element, "<string>", kThermalCeilingOption, "</string>");
        line(element, "<string>", std::to_string(*thermalCeiling), "</string>");
    }
    if (historyFile) {
        line(element, "<string>", kHistoryFileOption, "</string>");
        // The path is a single element, so one with spaces reaches the daemon whole.
        line(element, "<string>", xmlEscaped(*historyFile), "</string>");
    }
    line(entry, "</array>");
    line(entry, "<key>RunAtLoad</key>");
    line(entry, "<true/>");
    // Has launchd start the daemon again whenever it exits, not only at load.
    line(entry, "<key>KeepAlive</key>");
    line(entry, "<true/>");
    // Spaces restarts at least five seconds apart, so a daemon that exits at once is not started
    // in a tight loop.
    line(entry, "<key>ThrottleInterval</key>");
    line(entry, "<integer>5</integer>");
    // The seconds launchd waits after asking the daemon to stop before it kills it, so the
    // daemon's own shutdown has to fit within them.
    line(entry, "<key>ExitTimeOut</key>");
    line(entry, "<integer>", std::to_string(InstalledDaemon::exitTimeoutSeconds), "</integer>");
    // Both streams go to the same file, so ordinary output and errors appear together.
    line(entry, "<key>StandardOutPath</key>");
    line(entry, "<string>", InstalledDaemon::logPath, "</string>");
    line(entry, "<key>StandardErrorPath</key>");
    line(entry, "<string>", InstalledDaemon::logPath, "</string>");
    // The whole key is left out when there are no ids, instead of writing an empty array.
    if (!appBundleIds.empty()) {
        line(entry, "<key>AssociatedBundleIdentifiers</key>");
        line(entry, "<array>");
        for (const std::string& id : appBundleIds) {
            line(element, "<string>", xmlEscaped(id), "</string>");
        }
        line(entry, "</array>");
    }
    line("", "</dict>");
    // Added directly, not through line, so the text ends without a newline.
    text += "</plist>";
    return text;
}

}  // namespace fanhelper
