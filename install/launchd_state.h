#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/launchctl.h"

namespace fanhelper {

/// What `launchctl print system/<label>` tells of a job.
struct LaunchdJobState {
    /// launchd knows the label (the call succeeded).
    bool loaded = false;
    /// The value of "state = …" ("running", "not running", …), empty when
    /// not shown.
    std::string state;
    std::optional<long> pid;
    /// The text after "last exit code = " or "last terminating signal = ",
    /// e.g. "0", "(never exited)", "Signal 9"; empty when not shown.
    std::string lastExit;

    bool running() const { return state == "running"; }
};

/// Reads the reply of `launchctl print system/<label>`; only the job's own
/// top-level lines are looked at (a nested block's state is not the job's).
LaunchdJobState jobStateFrom(const LaunchctlResult& print);

/// The job's entry in launchd's overrides.
enum class LaunchdOverride { none, enabled, disabled };

/// The entry for `label` in the reply of `launchctl print-disabled system`
/// ("<label>" => disabled | enabled, or true | false as older systems say);
/// nothing when the call failed.
std::optional<LaunchdOverride> overrideFrom(const LaunchctlResult& printDisabled,
                                            std::string_view label);

}  // namespace fanhelper
