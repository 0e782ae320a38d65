/*
 * Turns a ProfileStore into JSON text and back, and moves that text to and from disk. Loading runs
 * open, fstat checks, a bounded read, the nesting check, the JSON parse, then decoding from the
 * root down to single settings; the first failure ends it, and its reason travels up as a string
 * that gains context on the way. loadProfiles answers such a reason with an empty store and a log
 * line, so a half-decoded store does not reach the caller. Saving encodes the whole store anew, so
 * encodeProfiles and the decoders must agree on every key.
 */
#include "daemon/profiles/profile_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "daemon/profiles/profile_messages.h"
#include "daemon/server/request_parsing.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"

namespace fanhelper {
namespace {

namespace messages = profile_messages;
using Json = nlohmann::json;

/// The format nests five deep; anything much deeper is not a profiles file.
constexpr int kDeepestNesting = 16;
// Inclusive: an "rpm" of 100000 loads, and 100000.5 refuses the whole file.
constexpr double kMostRpm = 100000;

/// Whether `text` nests objects and arrays no deeper than the limit,
/// strings skipped: checked before the parser sees it.
bool shallowEnough(std::string_view text) {
    // Counts the brackets open at once: sixteen nested arrays pass, and the seventeenth opening
    // bracket ends the scan. Mismatched brackets are left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // The flag covers exactly one character after a backslash, so an escaped quote does
            // not end the string, while a quote after an escaped backslash does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kDeepestNesting) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

// Writes one key besides "fan", and that key is what tells the kind; decodeSetting refuses an
// entry with none or two of them. A new kind needs a branch in both functions.
Json settingJson(int fan, const ProfileSetting& setting) {
    Json entry = {{"fan", fan}};
    switch (setting.kind) {
        case ProfileSetting::Kind::share:
            entry["share"] = setting.value;
            break;
        case ProfileSetting::Kind::rpm:
            entry["rpm"] = setting.value;
            break;
        case ProfileSetting::Kind::curve:
            entry["curve"] = curveWords(setting.curve);
            break;
        case ProfileSetting::Kind::automatic:
            // The value must be true: decodeSetting refuses "auto" with anything else.
            entry["auto"] = true;
            break;
    }
    return entry;
}

// The key is written even when there is no name; decodeNamed reads null and an absent key alike.
Json nameOrNull(const std::optional<std::string>& name) {
    return name ? Json(*name) : Json(nullptr);
}

/// A number of `entry` under `key` within [lowest, highest], or nothing.
std::optional<double> numberIn(const Json& entry, const char* key, double lowest, double highest) {
    // at() throws on a missing key, so the caller tests contains() first, as decodeSetting does.
    const Json& value = entry.at(key);
    if (!value.is_number()) {
        return std::nullopt;
    }
    const double number = value.get<double>();
    // NaN would pass both range comparisons, so finiteness is tested on its own.
    if (!std::isfinite(number) || number < lowest || number > highest) {
        return std::nullopt;
    }
    // Adding 0.0 turns -0.0, which passes a lower bound of 0, into plain 0.0, so no signed zero is
    // stored.
    return number + 0.0;
}

Result<ProfileSetting, std::string> decodeSetting(const Json& entry) {
    ProfileSetting setting;
    // Counts the keys whatever their values: "share" together with "auto" makes 2 and a bare "fan"
    // makes 0, both refused. This keeps the order of the branches below from deciding between
    // rival settings.
    const int kinds =
        static_cast<int>(entry.contains("share")) + static_cast<int>(entry.contains("rpm")) +
        static_cast<int>(entry.contains("curve")) + static_cast<int>(entry.contains("auto"));
    if (kinds != 1) {
        return std::string("a fan needs one of share, rpm, curve, auto");
    }
    if (entry.contains("share")) {
        const auto share = numberIn(entry, "share", 0, 100);
        if (!share) {
            return std::string("share");
        }
        setting.kind = ProfileSetting::Kind::share;
        setting.value = *share;
    } else if (entry.contains("rpm")) {
        const auto rpm = numberIn(entry, "rpm", 0, kMostRpm);
        if (!rpm) {
            return std::string("rpm");
        }
        setting.kind = ProfileSetting::Kind::rpm;
        setting.value = *rpm;
    } else if (entry.contains("curve")) {
        const Json& words = entry.at("curve");
        if (!words.is_string()) {
            return std::string("curve");
        }
        // A sensor this machine lacks does not fail the load; planProfile drops it when the
        // profile is applied.
        auto curve = parseCurveWords(tokenize(words.get<std::string>()));
        if (!curve) {
            return "curve (" + curve.error() + ")";
        }
        setting.kind = ProfileSetting::Kind::curve;
        setting.curve = std::move(curve).value();
    } else if (entry.at("auto") != Json(true)) {
        return std::string("auto");
    }
    // For "auto" nothing was assigned, since a fresh ProfileSetting is already automatic.
    return setting;
}

Result<Profile, std::string> decodeProfile(const Json& object) {
    // An empty array is accepted and gives a profile that names no fan.
    if (!object.is_object() || !object.contains("fans") || !object.at("fans").is_array()) {
        return std::string("fans");
    }
    Profile profile;
    for (const Json& entry : object.at("fans")) {
        if (!entry.is_object() || !entry.contains("fan") || !entry.at("fan").is_number_integer()) {
            return std::string("fan");
        }
        // Read wide and range-checked before narrowing: 4294967296 cut straight to int would
        // become fan 0. An unsigned value too large for long long wraps negative and is refused as
        // well.
        const auto fan = entry.at("fan").get<long long>();
        // A fan listed twice refuses the file; otherwise the later entry would silently replace
        // the earlier one.
        if (fan < 0 || fan > kHighestProfileFan || profile.fans.count(static_cast<int>(fan))) {
            return std::string("fan");
        }
        auto setting = decodeSetting(entry);
        if (!setting) {
            return setting.error();
        }
        profile.fans[static_cast<int>(fan)] = std::move(setting).value();
    }
    return profile;
}

/// boot, ac or battery: null, absent, or the name of a profile.
Result<std::optional<std::string>, std::string> decodeNamed(const Json& root, const char* key,
                                                            const ProfileStore& store) {
    if (!root.contains(key) || root.at(key).is_null()) {
        return std::optional<std::string>{};
    }
    const Json& value = root.at(key);
    if (!value.is_string() || !store.find(value.get<std::string>())) {
        return std::string(key);
    }
    return std::optional<std::string>(value.get<std::string>());
}

Result<ProfileStore, std::string> decodeRoot(const Json& root) {
    // The type tests must come first, because get() throws on a value of the wrong type. The match
    // is exact, so 1.0 is refused along with other versions.
    if (!root.is_object() || !root.contains("version") || !root.at("version").is_number_integer() ||
        root.at("version").get<long long>() != kProfilesFileVersion) {
        return std::string("version");
    }
    if (!root.contains("profiles") || !root.at("profiles").is_object() ||
        root.at("profiles").size() > kMostProfiles) {
        return std::string("profiles");
    }
    ProfileStore store;
    for (const auto& [name, object] : root.at("profiles").items()) {
        if (!validProfileName(name)) {
            return std::string("profile name");
        }
        auto profile = decodeProfile(object);
        if (!profile) {
            return "profile " + name + ": " + profile.error();
        }
        store.profiles[name] = std::move(profile).value();
    }
    // Must follow the loop above: decodeNamed looks each name up in the store, and before the
    // profiles are in it every name would be refused.
    for (auto [key, field] : {std::pair{"boot", &store.boot}, std::pair{"ac", &store.ac},
                              std::pair{"battery", &store.battery}}) {
        auto named = decodeNamed(root, key, store);
        if (!named) {
            return named.error();
        }
        *field = named.value();
    }
    return store;
}

std::string badNameFor(const std::string& path, std::time_t now) {
    std::tm parts{};
    // Stays "unknown" when the time cannot be converted, so the file still gets a name to move to.
    char stamp[32] = "unknown";
    if (gmtime_r(&now, &parts) != nullptr) {
        (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    }
    const std::string base = path + ".bad-" + stamp;
    std::string name = base;
    // lstat does not follow links, so even a dangling link counts as a taken name. The names tried
    // run base, base-2, base-3.
    struct stat there {};
    // Two bad files in one second keep each other.
    for (int n = 2; lstat(name.c_str(), &there) == 0 && n < 100; ++n) {
        name = base + "-" + std::to_string(n);
    }
    return name;
}

// Moving the file aside keeps its content from being replaced by the next save and lets the next
// load find nothing there. When the rename fails the store is empty all the same; just the message
// differs.
LoadedProfiles refused(const std::string& path, const std::string& why, std::time_t now) {
    const std::string keptAs = badNameFor(path, now);
    if (std::rename(path.c_str(), keptAs.c_str()) != 0) {
        return {{}, messages::fileNotKept(path, why, lastSystemError("rename", path).text())};
    }
    return {{}, messages::fileRefused(path, why, keptAs)};
}

}  // namespace

std::string encodeProfiles(const ProfileStore& store) {
    // Started as an object, and each fan list as an array, so that empty ones are written as {}
    // and []. A default Json would be null, which decodeRoot and decodeProfile refuse.
    Json profiles = Json::object();
    for (const auto& [name, profile] : store.profiles) {
        Json fans = Json::array();
        for (const auto& [fan, setting] : profile.fans) {
            fans.push_back(settingJson(fan, setting));
        }
        profiles[name] = {{"fans", fans}};
    }
    const Json root = {{"version", kProfilesFileVersion},
                       {"boot", nameOrNull(store.boot)},
                       {"ac", nameOrNull(store.ac)},
                       {"battery", nameOrNull(store.battery)},
                       {"profiles", profiles}};
    return root.dump(2) + "\n";
}

Result<ProfileStore, std::string> decodeProfiles(std::string_view text) {
    if (!shallowEnough(text)) {
        return std::string(messages::kTooDeep);
    }
    // With exceptions off, a syntax error gives a discarded value, tested next, in place of a
    // throw.
    const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        return std::string(messages::kNotJson);
    }
    auto store = decodeRoot(root);
    if (!store) {
        return messages::badContent(store.error());
    }
    return store;
}

std::string profilesFilePath() {
    // getenv needs a null-terminated name, so the variable must view a whole string literal. A
    // variable set to nothing counts as unset.
    const char* path = std::getenv(FanDaemon::profilesPathVariable.data());
    return path && *path ? std::string(path) : std::string(FanDaemon::profilesPath);
}

LoadedProfiles loadProfiles(const std::string& path, std::time_t now) {
    // Never through a link, and never waiting on a FIFO planted there.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        // A missing file or folder is the ordinary state before the first save: no problem is
        // reported and nothing is renamed.
        if (errno == ENOENT) {
            return {};
        }
        return refused(path, messages::unreadable(lastSystemError("open", path).text()), now);
    }
    struct stat status {};
    // Asked of the open descriptor, not the path, so the checks describe the very file read below
    // even if the path is replaced meanwhile.
    if (fstat(file.get(), &status) != 0) {
        return refused(path, messages::unreadable(lastSystemError("fstat", path).text()), now);
    }
    if (!S_ISREG(status.st_mode)) {
        return refused(path, std::string(messages::kNotRegular), now);
    }
    // Being readable by others is allowed: 0644 has neither write bit and passes, while 0664 keeps
    // the group's write bit and is refused.
    if (status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return refused(path, std::string(messages::kNotTrusted), now);
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        // A signal that interrupts the read is no failure; the same chunk is tried again.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return refused(path, messages::unreadable(lastSystemError("read", path).text()), now);
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
        // Tested after each chunk, so text outgrows the limit by at most one chunk. Exactly
        // 1048576 bytes still pass.
        if (text.size() > kLargestProfilesFile) {
            return refused(path, std::string(messages::kTooLarge), now);
        }
    }
    auto store = decodeProfiles(text);
    if (!store) {
        return refused(path, store.error(), now);
    }
    return {std::move(store).value(), std::nullopt};
}

Result<void, SystemError> saveProfiles(const std::string& path, const ProfileStore& store) {
    const size_t slash = path.rfind('/');
    // A bare file name, or one directly under the root, has no folder to make. For "/a/b/file"
    // just "/a/b" is made; a missing "/a" is an error.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            return lastSystemError("mkdir", folder);
        }
    }
    return writeFileAtomically(path, encodeProfiles(store), 0600, geteuid(), getegid());
}

}  // namespace fanhelper
