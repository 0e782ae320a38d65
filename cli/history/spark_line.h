#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// Each fan's recent speeds, oldest first, by fan index.
using FanSpeeds = std::map<int, std::vector<std::optional<double>>>;

/// The last `cells` of `values` as a spark line, the newest at the right end
/// ("▁▃▅▇"): eight heights from `low` to `high`, a blank where nothing was
/// read, blanks in front while the values are fewer than the cells. Without a
/// range (`high` not above `low`) the values' own one is used.
std::string sparkLine(const std::vector<std::optional<double>>& values, std::size_t cells,
                      std::optional<double> low, std::optional<double> high);

/// The recent speeds a watch on a terminal draws beside each fan. They are
/// asked for on the watch's own session now and then (HISTORY over the last
/// few minutes); a daemon that answers with ERROR (one that keeps no history)
/// is not asked again, and the watch shows what it always did.
class WatchSparks {
  public:
    /// How many cells a fan's spark line has.
    static constexpr std::size_t kCells = 20;

    /// The request to send at `now` (monotonic seconds), when one is due:
    /// none is waiting and the last answer is a step old.
    std::optional<std::string> due(double now);

    /// A line of the session that is not an event: the answer to the request.
    /// False when no request waited for it.
    bool take(std::string_view line);

    const FanSpeeds& speeds() const { return speeds_; }

  private:
    bool waiting_ = false;
    bool refused_ = false;
    std::optional<double> askedAt_;
    FanSpeeds speeds_;
};

}  // namespace fanhelper
