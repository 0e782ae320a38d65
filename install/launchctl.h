#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper {

struct LaunchctlResult {
    int32_t status = -1;
    std::string output;  // both streams; empty when not valid UTF-8
};

/// Runs /bin/launchctl with `arguments`; status -1 and a description when it
/// cannot be started.
LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments);

}  // namespace fanhelper
