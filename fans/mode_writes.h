#pragma once

#include <map>
#include <optional>
#include <vector>

#include "fans/fan.h"

namespace fanhelper {

/// One mode write the SMC accepted: what it wrote and when (on the clock
/// seam).
struct ModeWrite {
    double mode = 0;
    double at = 0;

    /// By when it has shown, if it ever does: a mode key shows a write it
    /// accepted within fan_timing::kModeWriteShowsWithin, or never.
    double shownBy() const;

    bool operator==(const ModeWrite&) const = default;
};

/// The last mode write the SMC accepted for each fan: until such a write has
/// shown, a reading of the fan's mode is the value before it, and a later
/// accepted write takes its place. A set keeps its fans' manual writes here
/// and hands them to its rollback, which counts a fan as back only once no
/// manual write of it can still show; the daemon keeps them from job to job,
/// so that a set does not take a fan for manual while a return's write of 0
/// is still to show.
class ModeWrites {
  public:
    /// The SMC accepted a write of `mode` into the mode key that `fans` share
    /// at `at`.
    void accepted(const std::vector<Fan>& fans, double mode, double at);
    /// The fan's last accepted write, if any.
    std::optional<ModeWrite> last(int fan) const;
    /// Whether the fan's last accepted write is a manual one that may still
    /// show after `at`: a reading of automatic then is not the fan's mode to
    /// be.
    bool manualStillToShow(int fan, double at) const;
    /// Whether the fan's last accepted write is one of automatic (0) that
    /// may still show after `at`: a reading of manual then will not last.
    bool returnStillToShow(int fan, double at) const;
    /// Takes in `later`'s writes, each fan's later one kept.
    void merge(const ModeWrites& later);

    bool operator==(const ModeWrites&) const = default;

  private:
    std::map<int, ModeWrite> last_;
};

}  // namespace fanhelper
