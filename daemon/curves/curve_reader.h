#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "daemon/curves/curve_follower.h"
#include "daemon/worker/smc_opener.h"
#include "fans/fan.h"

namespace fanhelper {

/// What the curves' ticks read, on the loop thread, through one SMC
/// connection kept from tick to tick (with its key information, so a key
/// read again costs one exchange) and opened afresh after a read failed.
/// Each fan's range is read once and kept: it does not change while the
/// machine runs.
class CurveReader {
  public:
    explicit CurveReader(SmcOpener openSmc) : openSmc_(std::move(openSmc)) {}

    /// Each of `keys` read as a number: nothing where it cannot be read or
    /// decoded (or no SMC can be opened).
    std::map<std::string, std::optional<double>> readSensors(const std::set<std::string>& keys);

    /// The fan's mode and target, and its range.
    CurveFanReading readFan(const Fan& fan);

    /// Lets the connection go (no curve is left to read for).
    void close();

  private:
    SMC* connection();
    std::optional<double> readNumber(const std::string& key);

    SmcOpener openSmc_;
    std::shared_ptr<SMC> smc_;
    /// A read failed on this tick's connection: the next tick opens another.
    bool failed_ = false;
    std::map<int, FanRange> ranges_;
};

}  // namespace fanhelper
