/*
 * Looks profiles up by exact name and tells which automatic role names one; a found profile is a
 * pointer into the map, good only while its entry stays.
 */
#include "daemon/profiles/profile_store.h"

namespace fanhelper {

const Profile* ProfileStore::find(const std::string& name) const {
    auto it = profiles.find(name);
    return it == profiles.end() ? nullptr : &it->second;
}

std::optional<std::string_view> ProfileStore::namedAs(const std::string& name) const {
    // The first match wins: a name set for both boot and battery gives "boot".
    if (boot == name) {
        return "boot";
    }
    if (ac == name) {
        return "ac";
    }
    if (battery == name) {
        return "battery";
    }
    return std::nullopt;
}

std::string nameOrNone(const std::optional<std::string>& name) {
    return name.value_or("none");
}

}  // namespace fanhelper
