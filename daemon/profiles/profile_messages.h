/*
 * Builds the texts from plain strings and counts, keeping no state and checking none of its
 * arguments. Whole replies open with OK or ERROR and go on in key=value words; log lines open with
 * the daemon's name. The rest are fragments: skipped items that planProfile collects, reasons that
 * loadProfiles puts inside a log line's parentheses, and causes for the lines about applying.
 * Callers must pass values already in their printed form.
 */
#pragma once

#include <string>
#include <string_view>

/// The replies to PROFILE and the daemon's log lines about its profiles, in
/// one place.
namespace fanhelper::profile_messages {

// Answers an unknown or absent word after PROFILE, and POWER with no source, a repeated one or a
// word that is neither source.
inline constexpr std::string_view kInvalidRequest = "ERROR invalid_profile_request";
// Also the answer when a request that needs a name has none.
inline constexpr std::string_view kInvalidName = "ERROR invalid_profile_name";
inline constexpr std::string_view kTooMany = "ERROR too_many_profiles";
inline constexpr std::string_view kNotSaved = "ERROR profiles_not_saved";
/// PROFILE answered without the daemon (a request handled on its own).
inline constexpr std::string_view kNeedsDaemon = "ERROR profiles_need_daemon";

inline std::string noSuchProfile(const std::string& name) {
    return "ERROR no_such_profile name=" + name;
}
inline std::string inUse(const std::string& name, std::string_view as) {
    return "ERROR profile_in_use name=" + name + " as=" + std::string(as);
}

inline std::string saved(const std::string& name, size_t fans) {
    return "OK profile=" + name + " fans=" + std::to_string(fans);
}
// No space is put before fans: it must bring its own, as describeFans does, giving "OK
// profile=quiet fan0=40% fan1=auto".
inline std::string shown(const std::string& name, const std::string& fans) {
    return "OK profile=" + name + fans;
}
// The skipped part appears just when something was left out: two fans set and fan 3 missing read
// "OK profile=quiet applied=2 skipped=fan3".
inline std::string applied(const std::string& name, size_t fans, const std::string& skipped) {
    return "OK profile=" + name + " applied=" + std::to_string(fans) +
           (skipped.empty() ? "" : " skipped=" + skipped);
}
inline std::string listed(size_t count, const std::string& active, const std::string& boot,
                          const std::string& ac, const std::string& battery) {
    return "OK profiles=" + std::to_string(count) + " active=" + active + " boot=" + boot +
           " ac=" + ac + " battery=" + battery;
}
// Brings its own separator, so entries can be appended straight after listed(). With fans as
// describeFans gives them, one reads " | quiet: fan0=40%".
inline std::string listedProfile(const std::string& name, const std::string& fans) {
    return " | " + name + ":" + fans;
}
inline std::string deleted(const std::string& name) {
    return "OK deleted=" + name;
}
inline std::string boot(const std::string& name) {
    return "OK boot=" + name;
}
inline std::string power(const std::string& ac, const std::string& battery) {
    return "OK ac=" + ac + " battery=" + battery;
}

/// What a profile skipped on this machine: a fan it lacks, a sensor it
/// lacks (the curve runs on the others), a curve none of whose sensors it has.
inline std::string skippedFan(int fan) {
    return "fan" + std::to_string(fan);
}
// planProfile compares these finished texts to list a sensor once, so the same key must always
// give the same text.
inline std::string skippedSensor(const std::string& key) {
    return "sensor:" + key;
}

// Log lines.
inline std::string profileApplied(const std::string& name, std::string_view cause, size_t fans,
                                  const std::string& skipped) {
    return "tarnwick-fanhelper daemon: profile " + name + " applied (" + std::string(cause) +
           ") fans=" + std::to_string(fans) + (skipped.empty() ? "" : " skipped=" + skipped);
}
inline std::string profileNotApplied(const std::string& name, std::string_view cause,
                                     const std::string& why) {
    return "tarnwick-fanhelper daemon: profile " + name + " not applied (" + std::string(cause) +
           "): " + why;
}
inline std::string fileRefused(const std::string& path, const std::string& why,
                               const std::string& keptAs) {
    return "tarnwick-fanhelper daemon: profiles file " + path + " not read (" + why +
           "), kept as " + keptAs + "; running without profiles";
}
// Carries both failures, the reason the file was refused and the error of the rename, since the
// file is still at its old path.
inline std::string fileNotKept(const std::string& path, const std::string& why,
                               const std::string& error) {
    return "tarnwick-fanhelper daemon: profiles file " + path + " not read (" + why +
           ") and not renamed (" + error + "); running without profiles";
}
inline std::string fileNotSaved(const std::string& error) {
    return "tarnwick-fanhelper daemon: profiles not saved: " + error;
}

// Why a file was not read.
inline constexpr std::string_view kNotRegular = "not a regular file";
inline constexpr std::string_view kNotTrusted = "not owned by root or writable by others";
// Spells out kLargestProfilesFile; the two must change together.
inline constexpr std::string_view kTooLarge = "larger than 1 MiB";
inline constexpr std::string_view kTooDeep = "nested too deeply";
inline constexpr std::string_view kNotJson = "not JSON";
inline std::string unreadable(const std::string& error) {
    return "unreadable: " + error;
}
// The decoders' context ends up here: a share of 140 in profile quiet reads "bad content: profile
// quiet: share".
inline std::string badContent(const std::string& what) {
    return "bad content: " + what;
}

// Causes, as the log names them.
inline constexpr std::string_view kCauseRequest = "request";
inline constexpr std::string_view kCauseBoot = "boot";
inline constexpr std::string_view kCauseAc = "ac";
inline constexpr std::string_view kCauseBattery = "battery";
inline constexpr std::string_view kCauseWake = "wake";
/// The history's word for a profile a request applied.
inline constexpr std::string_view kWhyUse = "use";

}  // namespace fanhelper::profile_messages
