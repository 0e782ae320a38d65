#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/launchd_state.h"

namespace fanhelper {

/// What lstat tells of a file.
struct FileFacts {
    bool regular = false;
    bool socket = false;
    uid_t owner = 0;
    mode_t mode = 0;  // the permission bits

    bool operator==(const FileFacts&) const = default;
};

/// What the job's property list says, once it parses.
struct PlistFacts {
    std::string label;
    std::vector<std::string> programArguments;
};

/// What the SMC shows, through the daemon or directly.
struct SmcFacts {
    enum class Source { daemon, direct };
    Source source = Source::direct;
    /// Why nothing could be read (empty when it could).
    std::string error;
    int fans = 0;
    /// The style of the fans' mode keys, each once: "Md", "md" (the fan's own
    /// key, by its case) or "FS!" (the bitmask).
    std::string modeKeys;
    bool ftst = false;
    /// Fans whose mode reads 3: the system holds them.
    std::vector<int> systemHeld;
    /// The fans' mode and target keys the system refuses even to root
    /// ("F0md"), in fan order: those fans cannot be driven.
    std::vector<std::string> refusedFanKeys;
    /// How many sensor keys the system refuses even to root.
    size_t refusedSensors = 0;
    /// Fans the daemon holds that do not follow their target.
    std::vector<int> notFollowing;
};

/// Everything doctor looks at, gathered first, judged after (doctor_checks.h).
struct DoctorFacts {
    std::string version;
    bool root = false;
    uid_t user = 0;

    std::optional<FileFacts> helper;
    /// The installed helper's --version, nothing when it did not tell.
    std::optional<std::string> helperVersion;

    std::optional<FileFacts> plist;
    /// Nothing when the plist is absent or does not parse.
    std::optional<PlistFacts> plistContent;

    bool launchd = false;
    LaunchdJobState job;
    std::optional<LaunchdOverride> override;

    std::optional<FileFacts> socket;
    /// The socket is there but this user may not open it.
    bool socketDenied = false;
    /// The reply to PING; nothing when none came.
    std::optional<std::string> ping;

    SmcFacts smc;
    bool heldRecord = false;
    bool perfState = false;
};

/// Looks at the machine, changing nothing. `version` is this executable's.
DoctorFacts gatherDoctorFacts(const std::string& version);

/// The label and ProgramArguments of an XML property list; nothing when the
/// text is not one (the subset the installer writes: a dict of keys with
/// strings, arrays of strings, booleans and integers).
std::optional<PlistFacts> readPlist(const std::string& text);

/// The fans, mode keys, Ftst and system-held fans of a STATUSJSON reply;
/// `error` set when the text is no such reply.
SmcFacts smcFactsFromStatusJson(const std::string& json);

/// The mode and target keys a status report shows as `refused`, fan by fan;
/// its lines are joined by "\n" (the command line's) or " | " (STATUS).
std::vector<std::string> refusedFanKeysFromStatus(std::string_view report);

/// How many keys a SENSORSJSON object names as refused (0 when it is none).
size_t refusedSensorsFromSensorsJson(const std::string& json);

/// The fans a HELD reply marks ` following=no`, in its order.
std::vector<int> notFollowingFromHeld(std::string_view reply);

}  // namespace fanhelper
