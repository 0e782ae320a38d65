#include "daemon/request_handler.h"

#include "daemon/fan_daemon.h"
#include "daemon/protocol_replies.h"
#include "daemon/request_parsing.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/reports.h"
#include "perf/low_power_mode.h"
#include "perf/performance_mode.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

std::string flattenReport(const std::string& report) {
    std::string result(ProtocolReply::okPrefix);
    for (char c : report) {
        if (c == '\n') {
            result += ProtocolReply::lineJoin;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

std::string replyFor(const Result<std::string, FanFailure>& outcome) {
    if (outcome.ok()) {
        return outcome.value();
    }
    return std::string(ProtocolReply::errorPrefix) + outcome.error().message;
}

std::string handlePerf(const std::vector<std::string>& tokens) {
    if (tokens.size() < 2) {
        return std::string(ProtocolReply::invalidPerf);
    }
    if (tokens[1] == "OFF") {
        return std::string(ProtocolReply::perfOffPrefix) +
               std::to_string(restorePerformanceEntries());
    }
    if (tokens[1] == "ON") {
        return applyPerformance(parsePidList(tokens));
    }
    return std::string(ProtocolReply::invalidPerf);
}

std::string handleLowPower(const std::vector<std::string>& tokens) {
    if (tokens.size() >= 2 && tokens[1] == "1") {
        return setLowPowerMode(true);
    }
    if (tokens.size() >= 2 && tokens[1] == "0") {
        return setLowPowerMode(false);
    }
    return std::string(ProtocolReply::invalidLowPower);
}

// Every command other than PING, PERF and LOWPOWER, unknown ones included,
// opens the SMC and discovers the fans first; the connection is released
// when this returns.
std::string handleSmcCommand(const std::vector<std::string>& tokens, const SmcOpener& openSmc) {
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        return std::string(ProtocolReply::smcUnavailable);
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    const std::string& command = tokens[0];
    if (command == "STATUS") {
        return flattenReport(statusReport(*smc, fans));
    }
    if (command == "DIAG") {
        return flattenReport(diagReport(*smc, fans));
    }
    if (command == "SET") {
        if (tokens.size() < 2) {
            return std::string(ProtocolReply::invalidPercent);
        }
        const std::optional<double> percent = parsePercent(tokens[1]);
        if (!percent) {
            return std::string(ProtocolReply::invalidPercent);
        }
        return replyFor(performSet(*smc, fans, *percent));
    }
    if (command == "AUTO") {
        return replyFor(performAuto(*smc, fans));
    }
    return std::string(ProtocolReply::unknownCommand);
}

}  // namespace

std::string handleDaemonRequest(const std::string& request) {
    return handleDaemonRequest(request, [] { return openSMC(); });
}

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc) {
    const std::vector<std::string> tokens = tokenize(request);
    if (tokens.empty()) {
        return std::string(ProtocolReply::emptyRequest);
    }
    const std::string& command = tokens[0];
    if (command == "PING") {
        return std::string(FanDaemon::expectedPing);
    }
    if (command == "PERF") {
        return handlePerf(tokens);
    }
    if (command == "LOWPOWER") {
        return handleLowPower(tokens);
    }
    return handleSmcCommand(tokens, openSmc);
}

}  // namespace fanhelper
