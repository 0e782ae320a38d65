#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

#include "daemon/request_handler.h"

namespace fanhelper {

/// One fan command waiting for the fan worker, and the connection its reply
/// goes to.
struct FanJob {
    uint64_t requester = 0;
    FanCommand command;
    std::set<int> covers;
};

/// Whether a newer fan command covering `newer` makes a waiting one that
/// covers `waiting` needless: it acts on every fan the waiting one would.
bool supersedes(const std::set<int>& newer, const std::set<int>& waiting);

/// What the daemon is asked to do with the fans, on the loop thread: the fan
/// commands waiting for the worker, in arrival order. Plain data: it runs
/// nothing itself.
class FanController {
  public:
    /// A client's fan command arrives. The waiting commands whose fans it
    /// all covers are taken out and returned (they are answered as
    /// superseded); it then waits behind the others.
    std::vector<FanJob> submit(uint64_t requester, FanCommand command);

    /// The command to run next, taken out; nothing when none waits.
    std::optional<FanJob> takeNext();

    /// Every waiting command, taken out (the daemon is stopping).
    std::vector<FanJob> takeAll();

    size_t waiting() const { return waiting_.size(); }

  private:
    std::deque<FanJob> waiting_;
};

}  // namespace fanhelper
