#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/profiles/profile.h"

namespace fanhelper {

/// The daemon's profiles and which of them it applies by itself: at start
/// (`boot`) and on a change of power source (`ac`, `battery`). `active` is
/// the one applied last, until AUTO or another ends it; it is not saved.
/// Plain data on the loop thread.
struct ProfileStore {
    std::map<std::string, Profile> profiles;
    std::optional<std::string> boot;
    std::optional<std::string> ac;
    std::optional<std::string> battery;
    std::optional<std::string> active;

    bool operator==(const ProfileStore&) const = default;

    const Profile* find(const std::string& name) const;
    /// What names `name` to be applied by itself ("boot", "ac", "battery"),
    /// or nothing.
    std::optional<std::string_view> namedAs(const std::string& name) const;
};

/// "name", or "none" for nothing.
std::string nameOrNone(const std::optional<std::string>& name);

}  // namespace fanhelper
