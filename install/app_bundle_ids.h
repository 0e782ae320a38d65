#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// Names the companion app whose bundle the daemon belongs to, so System
/// Settings > General > Login Items shows the daemon under that app rather
/// than an unidentified developer. May be given several times.
inline constexpr std::string_view kAppBundleIdOption = "--app-bundle-id";

/// True for a bundle identifier: ASCII letters, digits, hyphens and periods,
/// with no empty part between periods (none first, last or doubled) and no
/// hyphen first, so that an option standing where a value is missing is not
/// taken for one.
bool isBundleIdentifier(std::string_view text);

/// The value after every --app-bundle-id in `arguments`, in order (none when
/// the option is not given); nothing when one is the last argument or its
/// value is not a bundle identifier.
std::optional<std::vector<std::string>> appBundleIdsFromArguments(
    const std::vector<std::string>& arguments);

}  // namespace fanhelper
