#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace fanhelper {

/// How long after its target was written a fan may take to come near it
/// before it counts as not following (fans spin up slowly: never sooner).
inline constexpr double kFollowingGrace = 20;
/// How near counts as there: this share of the fan's range (highest - lowest).
inline constexpr double kFollowingNear = 0.10;

/// What the daemon knows of one held fan's target, for judging its speed.
struct FollowingWatch {
    double target = 0;
    /// When the target was written, on the clock seam.
    double writtenAt = 0;
    /// highest - lowest, once a look has read it (each new target asks again).
    std::optional<double> range;
    bool following = true;
};

/// The verdict on one fan's speed at a look: whether it follows its target,
/// or nothing while it cannot be told (the speed or the range unread, or the
/// grace after the write not over for a fan that is not near yet). A fan
/// near its target follows at any moment; one that is not near does not
/// follow only once kFollowingGrace has passed since the write.
std::optional<bool> judgeFollowing(const FollowingWatch& watch, std::optional<double> speed,
                                   double now);

/// One held fan as a look read it.
struct SpeedLook {
    int fan = 0;
    std::optional<double> speed;
    /// highest - lowest, read only when the watch asked for it.
    std::optional<double> range;
};

/// A fan whose following changed at a look.
struct FollowingChange {
    int fan = 0;
    bool following = true;
    double target = 0;
    double speed = 0;

    bool operator==(const FollowingChange&) const = default;
};

/// The watches of the held fans, owned by the daemon's loop. Plain data: it
/// reads and writes nothing itself.
class FollowingWatcher {
  public:
    /// A job verified these targets (fan to rpm) at `now`: each fan's grace
    /// starts again; what it was judged so far stands until the next verdict.
    void written(const std::map<int, double>& targets, double now);
    /// Only `held` fans are watched: the others are forgotten.
    void keepOnly(const std::set<int>& held);
    /// Whether a look must read the fan's range (its target is new).
    bool needsRange(int fan) const;
    /// Judges `looks` at `now`; the fans whose following changed, in order.
    std::vector<FollowingChange> looked(const std::vector<SpeedLook>& looks, double now);
    /// The watched fans judged not following.
    std::set<int> notFollowing() const;

  private:
    std::map<int, FollowingWatch> watches_;
};

}  // namespace fanhelper
