#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/server/event_loop.h"
#include "daemon/server/request_handler.h"

namespace fanhelper {

/// The status event the watching sessions were last sent, and when it was
/// read: one reading serves every session whose period comes within the
/// same tick (a second, the shortest period a session may watch at), so
/// sessions watching together cost one status read a tick, not one each, and
/// none is sent a reading older than its period. A change of a fan makes the
/// next event a fresh reading for all. Owned by the loop thread.
class SharedStatusReading {
  public:
    /// How long one reading serves, in seconds.
    static constexpr double kTick = 1;

    /// The kept event when it was read less than a tick before `now`;
    /// otherwise `read()`'s, kept as read at `now`.
    const std::string& at(double now, const std::function<std::string()>& read);
    /// The next event is read afresh.
    void forget() { readAt_.reset(); }

  private:
    std::string line_;
    std::optional<double> readAt_;
};

/// The reports of the fans (STATUS, STATUSJSON, DIAG) asked in one round of
/// the loop, answered together at its end: each kind is read once for every
/// request that asked for it, after all the round's requests have come in,
/// so none is answered from a reading older than itself, and what the round
/// answers at once (PING) never waits behind a reading. Owned by the loop
/// thread.
class RoundReports {
  public:
    using Read = std::function<std::string(const FanReport& report)>;
    using Send = std::function<void(ConnectionId id, const std::string& reply)>;

    /// `id` asked for `report` in this round.
    void add(ConnectionId id, const FanReport& report) { waiting_.emplace_back(id, report); }
    bool empty() const { return waiting_.empty(); }
    /// Sends each report asked since the last call, in the order they came,
    /// the reply `read` made of its kind once for all of them.
    void answer(const Read& read, const Send& send);

  private:
    std::vector<std::pair<ConnectionId, FanReport>> waiting_;
    // Kept from round to round, so that a round allocates nothing for them.
    std::vector<std::pair<ConnectionId, FanReport>> answering_;
    std::vector<std::pair<FanReport, std::string>> read_;
};

}  // namespace fanhelper
