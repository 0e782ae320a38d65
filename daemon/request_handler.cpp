#include "daemon/request_handler.h"

#include <string_view>
#include <vector>

#include "daemon/request_parsing.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/reports.h"
#include "perf/low_power_mode.h"
#include "perf/performance_mode.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/protocol_messages.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

using Tokens = std::vector<std::string>;

/// One command of the protocol: its word and what answers it. A command
/// either needs nothing but its words, or needs an SMC connection with the
/// fans discovered on it; which one is fixed by the kind of its handler, so a
/// handler can never be called without what it needs.
struct DaemonCommand {
    using WordsHandler = std::string (*)(const Tokens& tokens);
    using FanHandler = std::string (*)(const Tokens& tokens, SMC& smc,
                                       const std::vector<Fan>& fans);

    static constexpr DaemonCommand withoutSmc(std::string_view word, WordsHandler handler) {
        return {word, handler, nullptr};
    }
    static constexpr DaemonCommand withSmc(std::string_view word, FanHandler handler) {
        return {word, nullptr, handler};
    }
    constexpr bool needsSmc() const { return fanHandler != nullptr; }

    std::string_view word;
    WordsHandler wordsHandler;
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
        return std::string(protocol_messages::kPerfOffPrefix) +
               std::to_string(restorePerformanceEntries());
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

std::string answerStatus(const Tokens&, SMC& smc, const std::vector<Fan>& fans) {
    return flattenReport(statusReport(smc, fans));
}

std::string answerDiag(const Tokens&, SMC& smc, const std::vector<Fan>& fans) {
    return flattenReport(diagReport(smc, fans));
}

std::string answerSet(const Tokens& tokens, SMC& smc, const std::vector<Fan>& fans) {
    const std::optional<double> percent =
        tokens.size() < 2 ? std::nullopt : parsePercent(tokens[1]);
    if (!percent) {
        return std::string(protocol_messages::kInvalidPercent);
    }
    return replyFor(performSet(smc, fans, *percent));
}

std::string answerAuto(const Tokens&, SMC& smc, const std::vector<Fan>& fans) {
    return replyFor(performAuto(smc, fans));
}

// Words are compared whole and case-sensitively, so their order here does not
// matter: what a word needs decides when it is judged (see answer()).
constexpr DaemonCommand kCommands[] = {
    DaemonCommand::withoutSmc("PING", answerPing),
    DaemonCommand::withoutSmc("PERF", answerPerf),
    DaemonCommand::withoutSmc("LOWPOWER", answerLowPower),
    DaemonCommand::withSmc("STATUS", answerStatus),
    DaemonCommand::withSmc("DIAG", answerDiag),
    DaemonCommand::withSmc("SET", answerSet),
    DaemonCommand::withSmc("AUTO", answerAuto),
};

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
std::string answer(const Tokens& tokens, const SmcOpener& openSmc) {
    const DaemonCommand* command = findCommand(tokens[0]);
    if (command && !command->needsSmc()) {
        return command->wordsHandler(tokens);
    }
    // The connection is released when the request has been answered.
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    const std::vector<Fan> fans = discoverFans(*smc);
    if (!command) {
        return std::string(protocol_messages::kUnknownCommand);
    }
    return command->fanHandler(tokens, *smc, fans);
}

}  // namespace

std::string handleDaemonRequest(const std::string& request) {
    return handleDaemonRequest(request, [] { return openSMC(); });
}

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc) {
    const Tokens tokens = tokenize(request);
    if (tokens.empty()) {
        return std::string(protocol_messages::kEmptyRequest);
    }
    return answer(tokens, openSmc);
}

}  // namespace fanhelper
