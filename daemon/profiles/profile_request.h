#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/profiles/profile.h"
#include "fans/fan.h"
#include "platform/result.h"

namespace fanhelper {

/// A PROFILE request whose words have been judged. The store decides the
/// rest (whether the profile is there, whether it may go).
struct ProfileRequest {
    enum class Kind { save, set, use, list, show, remove, boot, power };
    Kind kind = Kind::list;
    /// The profile named (SAVE, SET, USE, SHOW, DELETE, BOOT; empty for
    /// BOOT none).
    std::string name;
    /// SET: the fans edited and what each is given.
    std::map<int, ProfileSetting> settings;
    /// POWER: each source given, and its profile (nothing for none).
    std::optional<std::optional<std::string>> ac;
    std::optional<std::optional<std::string>> battery;
};

/// What judging a PROFILE SET asks of the machine, only then: its fans
/// (nothing: no SMC, refused as the fan commands are) and its sensor keys
/// (a curve's).
struct ProfileMachine {
    std::function<std::optional<std::vector<Fan>>()> fans;
    std::function<Result<std::vector<std::string>, std::string>()> sensorKeys;
};

/// Judges "PROFILE <word> ...": the request, or the refusal to reply.
/// SET is judged as the fan commands are, in their order: the name, the fan
/// (invalid_fan, no_fan, no_such_fan), then the setting ("<share>[%]",
/// "rpm=<r>", "auto", or "curve <sensors> <points> [options]" with CURVE's
/// refusals).
Result<ProfileRequest, std::string> judgeProfileWords(const std::vector<std::string>& tokens,
                                                      const ProfileMachine& machine);

}  // namespace fanhelper
