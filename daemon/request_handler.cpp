#include "daemon/request_handler.h"

#include <string_view>
#include <vector>

#include "daemon/request_parsing.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/fan_power.h"
#include "fans/json_reports.h"
#include "fans/reports.h"
#include "perf/low_power_mode.h"
#include "perf/perf_messages.h"
#include "perf/performance_mode.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/protocol_messages.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

using Tokens = std::vector<std::string>;

/// One command of the protocol: its word and what answers it. A command
/// needs nothing but its words, or an SMC connection, or an SMC connection
/// with the fans discovered on it; which one is fixed by the kind of its
/// handler, so a handler can never be called without what it needs.
struct DaemonCommand {
    using WordsHandler = std::string (*)(const Tokens& tokens);
    using SmcHandler = std::string (*)(SMC& smc, SensorKeyCache& sensorKeys);
    using FanHandler = std::string (*)(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans,
                                       HeldFans& held);

    static constexpr DaemonCommand withoutSmc(std::string_view word, WordsHandler handler) {
        return {word, handler, nullptr, nullptr};
    }
    static constexpr DaemonCommand withSmc(std::string_view word, SmcHandler handler) {
        return {word, nullptr, handler, nullptr};
    }
    static constexpr DaemonCommand withFans(std::string_view word, FanHandler handler) {
        return {word, nullptr, nullptr, handler};
    }
    constexpr bool needsSmc() const { return wordsHandler == nullptr; }

    std::string_view word;
    WordsHandler wordsHandler;
    SmcHandler smcHandler;
    FanHandler fanHandler;
};

// Reports join their lines with line feeds alone; a carriage return in them
// belongs to a value and travels as it is.
std::string flattenReport(const std::string& report) {
    return std::string(protocol_messages::kOkPrefix) + flattenLines(report, CarriageReturns::keep);
}

std::string replyFor(const Result<std::string, FanFailure>& outcome) {
    if (outcome.ok()) {
        return outcome.value();
    }
    return std::string(protocol_messages::kErrorPrefix) + outcome.error().message;
}

std::string answerPing(const Tokens&) {
    return std::string(FanDaemon::expectedPing);
}

std::string answerPerf(const Tokens& tokens) {
    if (tokens.size() < 2) {
        return std::string(protocol_messages::kInvalidPerf);
    }
    if (tokens[1] == "OFF") {
        const Result<int, SystemError> restored = restorePerformanceEntries();
        return restored ? std::string(protocol_messages::kPerfOffPrefix) +
                              std::to_string(restored.value())
                        : std::string(perf_messages::kPerfStateFailed);
    }
    if (tokens[1] == "ON") {
        return applyPerformance(parsePidList(tokens));
    }
    return std::string(protocol_messages::kInvalidPerf);
}

std::string answerLowPower(const Tokens& tokens) {
    if (tokens.size() >= 2 && tokens[1] == "1") {
        return setLowPowerMode(true);
    }
    if (tokens.size() >= 2 && tokens[1] == "0") {
        return setLowPowerMode(false);
    }
    return std::string(protocol_messages::kInvalidLowPower);
}

std::string answerStatus(const Tokens&, SMC& smc, const std::vector<Fan>& fans, HeldFans&) {
    return flattenReport(statusReport(smc, fans));
}

std::string answerDiag(const Tokens&, SMC& smc, const std::vector<Fan>& fans, HeldFans&) {
    return flattenReport(diagReport(smc, fans));
}

// The daemon's account of the fans it holds follows a set step by step, and
// runs ahead of it: a fan is recorded before its engagement writes anything,
// Ftst before it is written, so that a daemon killed at any moment of a set
// has recorded every fan it may have left manual. A fan leaves the account
// only once the rollback has it reading automatic again.
class HoldingProgress final : public SetProgress {
  public:
    explicit HoldingProgress(HeldFans& held) : held_(held) {}
    void engaging(const Fan& fan) override { held_.engaging(fan.index); }
    void unlocking(const Fan& fan) override { held_.unlocking(fan.index); }
    void engaged(const Fan& fan) override { held_.engaged(fan.index); }
    void targetVerified(const Fan&, double) override {}
    void rolledBack(const Fan& fan) override { held_.returned(fan.index); }

  private:
    HeldFans& held_;
};

std::string setHolding(SMC& smc, const std::vector<Fan>& fans, const SetRequest& request,
                       HeldFans& held) {
    HoldingProgress progress(held);
    return replyFor(performSet(smc, fans, request, &progress));
}

std::string answerSet(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans,
                      HeldFans& held) {
    const std::optional<double> percent =
        tokens.size() < 2 ? std::nullopt : parsePercent(tokens[1]);
    if (!percent) {
        return std::string(protocol_messages::kInvalidPercent);
    }
    SetRequest request;
    request.percent = percent;
    return setHolding(smc, fans, request, held);
}

// A failed AUTO may have returned some fans and not others: they stay held,
// and returning one that is back already costs nothing.
std::string answerAuto(const Tokens&, SMC& smc, const std::vector<Fan>& fans, HeldFans& held) {
    auto outcome = performAuto(smc, fans);
    if (outcome.ok()) {
        held.returnedAll();
    }
    return replyFor(outcome);
}

std::optional<int> fanIndexOf(const Tokens& tokens) {
    return tokens.size() < 2 ? std::nullopt : parseFanIndex(tokens[1]);
}

// Arguments are judged in the order they are written, all before the fan
// control looks the fan up: "SETFAN x y" is invalid_fan, "SETFAN 9 y"
// invalid_percent.
std::string answerSetFan(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans,
                         HeldFans& held) {
    const std::optional<int> fan = fanIndexOf(tokens);
    if (!fan) {
        return std::string(protocol_messages::kInvalidFan);
    }
    const std::optional<double> percent =
        tokens.size() < 3 ? std::nullopt : parsePercent(tokens[2]);
    if (!percent) {
        return std::string(protocol_messages::kInvalidPercent);
    }
    SetRequest request;
    request.percent = percent;
    request.fan = fan;
    return setHolding(smc, fans, request, held);
}

std::string answerSetRpm(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans,
                         HeldFans& held) {
    const std::optional<int> fan = fanIndexOf(tokens);
    if (!fan) {
        return std::string(protocol_messages::kInvalidFan);
    }
    const std::optional<double> rpm = tokens.size() < 3 ? std::nullopt : parseRpm(tokens[2]);
    if (!rpm) {
        return std::string(protocol_messages::kInvalidRpm);
    }
    SetRequest request;
    request.rpm = rpm;
    request.fan = fan;
    return setHolding(smc, fans, request, held);
}

std::string answerAutoFan(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans,
                          HeldFans& held) {
    const std::optional<int> fan = fanIndexOf(tokens);
    if (!fan) {
        return std::string(protocol_messages::kInvalidFan);
    }
    auto outcome = performAutoFan(smc, fans, *fan);
    if (outcome.ok()) {
        held.returned(*fan);
    }
    return replyFor(outcome);
}

std::string answerStatusJson(const Tokens&, SMC& smc, const std::vector<Fan>& fans, HeldFans&) {
    return std::string(protocol_messages::kOkPrefix) +
           statusJson(smc, fans, simulatorMachineFile());
}

// The sensor words need no fans, so they skip discovery: a repeated SENSORS
// then costs only the reads of the kept keys.
Result<std::vector<SensorReading>, std::string> sensorReadings(SMC& smc,
                                                               SensorKeyCache& sensorKeys) {
    auto readings = sensorKeys.readings(smc);
    if (!readings) {
        return std::string(protocol_messages::kErrorPrefix) +
               fan_messages::sensorScanFailed(readings.error().description());
    }
    return std::move(readings).value();
}

std::string answerSensors(SMC& smc, SensorKeyCache& sensorKeys) {
    auto readings = sensorReadings(smc, sensorKeys);
    return readings ? flattenReport(sensorsReport(readings.value())) : readings.error();
}

std::string answerSensorsJson(SMC& smc, SensorKeyCache& sensorKeys) {
    auto readings = sensorReadings(smc, sensorKeys);
    return readings ? std::string(protocol_messages::kOkPrefix) + sensorsJson(readings.value())
                    : readings.error();
}

std::string answerCapabilities(const Tokens&);

// Words are compared whole and case-sensitively, and what a word needs
// decides when it is judged (see answer()). The order here is the order in
// which CAPABILITIES lists the words: the original ones first, new words
// after them, so a listing only ever grows at its end.
constexpr DaemonCommand kCommands[] = {
    DaemonCommand::withoutSmc("PING", answerPing),
    DaemonCommand::withoutSmc("PERF", answerPerf),
    DaemonCommand::withoutSmc("LOWPOWER", answerLowPower),
    DaemonCommand::withFans("STATUS", answerStatus),
    DaemonCommand::withFans("DIAG", answerDiag),
    DaemonCommand::withFans("SET", answerSet),
    DaemonCommand::withFans("AUTO", answerAuto),
    DaemonCommand::withoutSmc("CAPABILITIES", answerCapabilities),
    DaemonCommand::withSmc("SENSORS", answerSensors),
    DaemonCommand::withFans("STATUSJSON", answerStatusJson),
    DaemonCommand::withSmc("SENSORSJSON", answerSensorsJson),
    DaemonCommand::withFans("SETFAN", answerSetFan),
    DaemonCommand::withFans("SETRPM", answerSetRpm),
    DaemonCommand::withFans("AUTOFAN", answerAutoFan),
};

std::string answerCapabilities(const Tokens&) {
    std::string reply(protocol_messages::kOkPrefix);
    for (const DaemonCommand& command : kCommands) {
        if (reply.size() > protocol_messages::kOkPrefix.size()) {
            reply += ' ';
        }
        reply += command.word;
    }
    return reply;
}

const DaemonCommand* findCommand(std::string_view word) {
    for (const DaemonCommand& command : kCommands) {
        if (command.word == word) {
            return &command;
        }
    }
    return nullptr;
}

// Companion apps rely on the order of the protocol: only the commands that
// need no SMC answer without one. Every other word, unknown ones included,
// opens the SMC and discovers the fans before it is judged, so an unknown word
// on a machine without an SMC is "smc_unavailable", not "unknown_command".
std::string answer(const Tokens& tokens, const SmcOpener& openSmc, SensorKeyCache& sensorKeys,
                   HeldFans& held) {
    const DaemonCommand* command = findCommand(tokens[0]);
    if (command && !command->needsSmc()) {
        return command->wordsHandler(tokens);
    }
    // The connection is released when the request has been answered.
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    if (command && command->smcHandler) {
        return command->smcHandler(*smc, sensorKeys);
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    if (!command) {
        return std::string(protocol_messages::kUnknownCommand);
    }
    return command->fanHandler(tokens, *smc, fans, held);
}

}  // namespace

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys, HeldFans& held) {
    const Tokens tokens = tokenize(request);
    if (tokens.empty()) {
        return std::string(protocol_messages::kEmptyRequest);
    }
    return answer(tokens, openSmc, sensorKeys, held);
}

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys) {
    HeldFans unrecorded{std::string()};
    return handleDaemonRequest(request, openSmc, sensorKeys, unrecorded);
}

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc) {
    SensorKeyCache sensorKeys;
    return handleDaemonRequest(request, openSmc, sensorKeys);
}

}  // namespace fanhelper
