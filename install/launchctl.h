#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

struct LaunchctlResult {
    int32_t status = -1;
    std::string output;  // both streams; empty when not valid UTF-8

    bool operator==(const LaunchctlResult&) const = default;
};

/// launchd's command-line tool, which every Mac has.
inline constexpr std::string_view kLaunchctlPath = "/bin/launchctl";

/// Runs /bin/launchctl with `arguments`; status -1 and a description when it
/// cannot be started.
LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments);

/// Whether there is a launchd to install into: /bin/launchctl is a regular
/// file with an execute bit. Not so on Linux, say.
bool launchdAvailable();

/// The same look at `program`: a regular file (links followed) that someone
/// may execute.
bool isRunnableProgram(const std::string& program);

/// The same run of any `program`: its exit status and both output streams as
/// one text, empty when that text is not valid UTF-8. Not trimmed.
LaunchctlResult runLaunchctlProgram(const std::string& program,
                                    const std::vector<std::string>& arguments);

}  // namespace fanhelper
