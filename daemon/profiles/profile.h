#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/curves/curve.h"
#include "platform/result.h"

namespace fanhelper {

/// What a profile asks of one fan: a share of its range, a speed, a
/// temperature curve, or the system's automatic control.
struct ProfileSetting {
    enum class Kind { share, rpm, curve, automatic };
    Kind kind = Kind::automatic;
    /// The share in percent, or the speed in rpm.
    double value = 0;
    Curve curve;

    bool operator==(const ProfileSetting&) const = default;
};

/// A saved set of fan settings, by fan index. Fans it does not name are left
/// as they are when it is applied.
struct Profile {
    std::map<int, ProfileSetting> fans;

    bool operator==(const Profile&) const = default;
};

/// The most profiles the daemon keeps, and the highest fan index one names.
inline constexpr size_t kMostProfiles = 64;
inline constexpr int kHighestProfileFan = 63;

/// Whether `name` is a profile name: a lower-case letter or digit, then up
/// to 31 lower-case letters, digits, '_' or '-'.
bool validProfileName(std::string_view name);

/// "40%", "1200rpm", "auto", or
/// "curve/sensors=K,K/points=c:p,c:p/hysteresis=<h>/limit=<l>": one word, as
/// the replies show a fan's setting.
std::string describeSetting(const ProfileSetting& setting);

/// " fan0=<setting> fan1=<setting>", in fan order (empty for none).
std::string describeFans(const Profile& profile);

/// A curve's words as CURVE takes them after its fan ("<sensors> <points>
/// hysteresis=<h> limit=<l>"), as the profiles file keeps them.
std::string curveWords(const Curve& curve);

/// Reads curve words as CURVE does (the same rules and refusals), with any
/// well-formed sensor key allowed: the machine's keys are asked only when
/// the profile is applied.
Result<Curve, std::string> parseCurveWords(const std::vector<std::string>& words);

}  // namespace fanhelper
