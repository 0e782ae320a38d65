#pragma once

#include <functional>
#include <optional>
#include <string>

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

}  // namespace fanhelper
