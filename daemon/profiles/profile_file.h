#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/profiles/profile_store.h"
#include "platform/result.h"
#include "platform/system_error.h"

namespace fanhelper {

/// The profiles file is JSON: {"version": 1, "boot": <name|null>, "ac": ...,
/// "battery": ..., "profiles": {"<name>": {"fans": [{"fan": 0, "share": 40},
/// {"fan": 1, "rpm": 1200}, {"fan": 2, "curve": "<sensors> <points> ..."},
/// {"fan": 3, "auto": true}]}}} (docs/profiles.md). Its contents are data:
/// no word of it is run or opened.
inline constexpr int kProfilesFileVersion = 1;
/// A larger file is not read.
inline constexpr size_t kLargestProfilesFile = 1024 * 1024;

/// The file's text for `store` (its active profile is not saved).
std::string encodeProfiles(const ProfileStore& store);

/// The store the text describes, or why it cannot be used (nested too
/// deeply, not JSON, a field missing or of the wrong type or value). Every
/// part is checked as the requests check it: names, shares, speeds, curves,
/// at most kMostProfiles profiles; boot, ac and battery must name one.
Result<ProfileStore, std::string> decodeProfiles(std::string_view text);

/// The path of the profiles file: TARNWICK_PROFILES, else the installed one.
std::string profilesFilePath();

/// What loading found: the store, and when the file was there but could not
/// be used, the log line saying so (the file renamed aside).
struct LoadedProfiles {
    ProfileStore store;
    std::optional<std::string> problem;
};

/// Reads the file at `path`. None there: no profiles. One that cannot be
/// read or used (not a regular file, owned by someone other than this
/// process's user or writable by others, too large, unreadable, bad
/// content) is renamed "<path>.bad-<UTC time>" (`now` names it) and the store
/// is empty.
LoadedProfiles loadProfiles(const std::string& path, std::time_t now);

/// Writes `store` to `path` by atomic replace, mode 0600, owned by this
/// process's user; the folder is made (0755) when it is missing.
Result<void, SystemError> saveProfiles(const std::string& path, const ProfileStore& store);

}  // namespace fanhelper
