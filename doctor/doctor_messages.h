/*
 * Supplies the words from which doctor's lines are put together: check names, verdicts, additions
 * to a finding, and fixes. Fixed texts are constants that view string literals, so they stay valid
 * for the whole run. Three small functions build the texts that carry values, and fixOwnership
 * relies on the leading zero that octal writes.
 */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

/// Every text doctor shows, in one place.
namespace fanhelper::doctor_messages {

// In a text line the name stands between two blanks, so each one is a single word.
inline constexpr std::string_view kExecutable = "executable";
inline constexpr std::string_view kHelper = "helper";
inline constexpr std::string_view kPlist = "plist";
inline constexpr std::string_view kLaunchd = "launchd";
inline constexpr std::string_view kSocket = "socket";
inline constexpr std::string_view kSmc = "smc";

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kFail = "fail";

// Brings its own punctuation and blanks, so the finding and the fix are joined to it directly.
inline constexpr std::string_view kFixSeparator = "; fix: ";
inline constexpr std::string_view kNotInstalled = "not installed";

/// The commands and settings that fix what doctor finds.
inline constexpr std::string_view kFixEnable =
    "sudo launchctl enable system/com.tarnwick.fanhelper";
// With -k launchctl kills a running instance first, so this restarts a daemon that is up but
// stuck.
inline constexpr std::string_view kFixRestart =
    "sudo launchctl kickstart -k system/com.tarnwick.fanhelper";
inline constexpr std::string_view kFixLoginItems =
    "System Settings > General > Login Items: switch tarnwick-fanhelper on";
inline constexpr std::string_view kFixUninstall = "sudo tarnwick-fanhelper --uninstall-daemon";
inline constexpr std::string_view kFixSmc = "sudo tarnwick-fanhelper diag";
inline constexpr std::string_view kFixDaemonLog = "see /var/log/tarnwick-fanhelper.log";
inline constexpr std::string_view kTeamIdPlaceholder = "<TEAMID>";

/// What the smc check adds to what it found, and the fixes.
inline constexpr std::string_view kHeldRecordLeft = " (fans a daemon held may be left manual)";
inline constexpr std::string_view kFixAutoAsRoot = "sudo tarnwick-fanhelper auto";
inline constexpr std::string_view kNotFollowing =
    " (the system keeps these fans at its own speed, not at the target they were given)";
// Not the command line's auto: the daemon would engage its fans again.
inline constexpr std::string_view kFixNotFollowing =
    "switch the fans to automatic in the companion app (the daemon's AUTO)";
inline constexpr std::string_view kRefusedFanKeys =
    " (this macOS withholds these keys even from root: their fans stay under the system's "
    "control and cannot be driven)";
inline constexpr std::string_view kFixRefusedFanKeys =
    "none on this macOS: leave those fans automatic, or update tarnwick-fanhelper";

// Always puts a 0 in front: 0644 gives "0644". The buffer has room for that zero, six digits and
// the terminator; 07777 needs five characters and the terminator.
inline std::string octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "0%o", mode);
    return text;
}

// Dropping the first character turns "0644" into the "644" chmod is given. Pass the mode as an
// octal literal: decimal 644 would come out as 1204. The && keeps chmod from running when chown
// fails.
inline std::string fixOwnership(std::string_view path, unsigned mode) {
    return "sudo chown root:wheel " + std::string(path) + " && sudo chmod " +
           octal(mode).substr(1) + " " + std::string(path);
}

// The counts are printed as given: 4, 1 and 1 make "doctor: 4 ok, 1 warn, 1 fail".
inline std::string summary(int ok, int warn, int fail) {
    return "doctor: " + std::to_string(ok) + " ok, " + std::to_string(warn) + " warn, " +
           std::to_string(fail) + " fail";
}

}  // namespace fanhelper::doctor_messages
