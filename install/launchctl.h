#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper {

struct LaunchctlResult {
    int32_t status = -1;
    std::string output;  // both streams; empty when not valid UTF-8

    bool operator==(const LaunchctlResult&) const = default;
};

/// Runs /bin/launchctl with `arguments`; status -1 and a description when it
/// cannot be started.
LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments);

/// The same run of any `program`: its exit status and both output streams as
/// one text, empty when that text is not valid UTF-8. Not trimmed.
LaunchctlResult runLaunchctlProgram(const std::string& program,
                                    const std::vector<std::string>& arguments);

}  // namespace fanhelper
