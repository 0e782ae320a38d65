#pragma once

#include <set>
#include <string>
#include <variant>
#include <vector>

#include "daemon/held_fans.h"
#include "daemon/sensor_key_cache.h"
#include "daemon/smc_opener.h"
#include "fans/fan.h"
#include "fans/fan_power.h"

namespace fanhelper {

/// A fan command whose arguments have been judged: what it does and the fans
/// as they were discovered when it was judged. It moves fans, so the daemon
/// runs it on its fan worker, one at a time.
struct FanCommand {
    enum class Kind {
        /// SET, SETFAN, SETRPM: `set` says what.
        set,
        /// AUTO: every fan back to automatic.
        automatic,
        /// AUTOFAN: fan `fan` back to automatic.
        automaticFan,
    };
    Kind kind = Kind::set;
    SetRequest set;
    int fan = 0;
    std::vector<Fan> fans;
};

/// The fans a fan command acts on: every fan for SET and AUTO, the one named
/// for the others. A newer command that covers all the fans of a waiting one
/// makes it needless.
std::set<int> coveredFans(const FanCommand& command);

/// LOWPOWER with a valid argument: it runs pmset, which may take a while.
struct LowPowerSwitch {
    bool on = false;
};

/// What one request asks of the daemon once its words have been judged: a
/// reply to send now, a fan command to run, or a switch of low-power mode.
/// Every refusal is a reply: nothing that is refused waits for anything.
using JudgedRequest = std::variant<std::string, FanCommand, LowPowerSwitch>;

/// Judges one request text (decoded UTF-8, possibly with its line feed):
/// the words that move nothing are answered here and then; the others are
/// checked as far as they can be before anything is written. Never fails.
/// `sensorKeys` is what the daemon keeps from one request to the next.
JudgedRequest judgeRequest(const std::string& request, const SmcOpener& openSmc,
                           SensorKeyCache& sensorKeys);

/// Runs a judged fan command on an SMC of its own, keeping `held` up to date
/// as the fans move. The reply line, without a line feed.
std::string runFanCommand(const FanCommand& command, const SmcOpener& openSmc, HeldFans& held);

/// Switches low-power mode; the reply line.
std::string runLowPowerSwitch(const LowPowerSwitch& change);

/// Judges one request and runs what it asks for at once, in the calling
/// thread: one request, one reply line without a line feed. Never fails.
/// Without `held`, nobody keeps account of the fans; without `sensorKeys`, a
/// fresh one serves this request alone.
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys, HeldFans& held);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys);
std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc);

}  // namespace fanhelper
