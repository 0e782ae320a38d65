#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "fans/hand_back.h"
#include "fans/mode_writes.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// The share a set drives fans to for `percentValue`: not-a-number and
/// negatives give 0, anything above 100 gives 100.
double clampedShare(double percentValue);

/// The target speed at `percent` of the range from `lowest` to `highest`, as
/// a set plans it (no rounding).
double targetAtShare(double lowest, double highest, double percent);

/// Drives every fan in manual mode to `percentValue` (clamped to 0..100) of its
/// range: plans all targets before any write, rolls engaged fans back on
/// failure. "OK fan_power=..% fans=N targets=a,brpm mode=manual" or a failure.
Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           double percentValue);

/// What a set asks for: a share of each fan's range or a speed in rpm, for
/// every fan or for the one fan whose index is `fan`. When both `rpm` and
/// `percent` are given, `rpm` is used; when neither, the share is 0 %.
struct SetRequest {
    std::optional<double> percent;
    std::optional<double> rpm;
    std::optional<int> fan;

    bool operator==(const SetRequest&) const = default;
};

/// Told of each step of a set as it happens, for a front end that shows the
/// progress of a call that can take half a minute. Each is called at most
/// once per fan, except `engaged`: it comes again for a fan the thermal
/// manager took back after its target was verified, once the unlock has
/// engaged it anew.
class SetProgress {
  public:
    virtual ~SetProgress() = default;
    /// Nothing of the fan is written yet: its engagement, the first write
    /// that may put it in manual mode, is about to begin.
    virtual void engaging(const Fan& fan) { (void)fan; }
    /// The fan's mode did not take on the plain write: the unlock key is
    /// about to be set for it.
    virtual void unlocking(const Fan& fan) = 0;
    /// The fan is in manual mode.
    virtual void engaged(const Fan& fan) = 0;
    /// The fan's target reads back as `rpm`.
    virtual void targetVerified(const Fan& fan, double rpm) = 0;
    /// The set failed or was stopped, and its rollback handed this fan, one
    /// it had put in manual mode, back to automatic: its mode reads so. A
    /// fan whose mode did not come back is not told of.
    virtual void rolledBack(const Fan& fan) { (void)fan; }
    /// The rollback gave up on this fan: its mode does not read automatic
    /// (`why` says how its last attempt failed).
    virtual void notRolledBack(const Fan& fan, const FanNotReturned& why) {
        (void)fan;
        (void)why;
    }
};

/// As performSet above, for `request`. A speed in rpm is clamped into each
/// fan's own lowest..highest (not-a-number gives the lowest); a share is
/// clamped to 0..100. Only the named fan is planned, engaged and written;
/// the others are not touched. With no fans at all it is "no_fan", whatever
/// the index; an index that is none of `fans` is "no_such_fan fan=N", both
/// before anything is read or written. Success lines:
/// "OK fan_power=50% fans=1 targets=3000rpm mode=manual fan=1",
/// "OK fan_rpm=3000 fans=2 targets=3000,3000rpm mode=manual" (the speed as
/// asked, the targets as clamped).
/// `writes`, when given, holds the mode writes made before (a fan that reads
/// manual while a return's write of 0 may still show is engaged anew), and
/// afterwards those with the set's and its rollback's own.
Result<std::string, FanFailure> performSet(SMC& smc, const std::vector<Fan>& fans,
                                           const SetRequest& request,
                                           SetProgress* progress = nullptr,
                                           ModeWrites* writes = nullptr);

}  // namespace fanhelper
