#include "daemon/server/request_handler.h"

#include <string_view>
#include <vector>

#include "daemon/profiles/profile_messages.h"
#include "daemon/server/request_parsing.h"
#include "daemon/server/server_messages.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_choice.h"
#include "fans/fan_messages.h"
#include "fans/json_reports.h"
#include "fans/reports.h"
#include "history/history_json.h"
#include "perf/low_power_mode.h"
#include "perf/perf_messages.h"
#include "perf/performance_mode.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "protocol/fan_daemon.h"
#include "protocol/protocol_messages.h"
#include "sim/smc_provider.h"

namespace fanhelper {

namespace {

using Tokens = std::vector<std::string>;

/// A fan command's arguments as judged: the command, or the refusal to reply.
using FanJudgement = Result<FanCommand, std::string>;

/// One command of the protocol: its word and what answers it. What a row's
/// handler is given says what it needs (its words alone, what the daemon
/// holds, an SMC connection, or an SMC connection with the fans discovered on
/// it), and what it returns says how it is answered: a reply now, a fan command for the fan worker,
/// or a switch of low-power mode, which runs pmset off the loop. A handler
/// can never be called without what it needs, nor answer in another way.
struct DaemonCommand {
    using WordsHandler = std::string (*)(const Tokens& tokens);
    using LowPowerHandler = Result<LowPowerSwitch, std::string> (*)(const Tokens& tokens);
    using SmcHandler = std::string (*)(SMC& smc, SensorKeyCache& sensorKeys);
    using FanHandler = std::string (*)(SMC& smc, const std::vector<Fan>& fans);
    using FanCommandJudge = FanJudgement (*)(const Tokens& tokens, const std::vector<Fan>& fans);
    using AccountHandler = std::string (*)(const DaemonAccount* account);
    using CurveJudge = Result<CurveRequest, std::string> (*)(const Tokens& tokens, SMC& smc,
                                                             SensorKeyCache& sensorKeys,
                                                             const std::vector<Fan>& fans);
    using SessionHandler = SessionWord (*)(const Tokens& tokens);
    using ProfileJudge = Result<ProfileRequest, std::string> (*)(const Tokens& tokens,
                                                                 const ProfileMachine& machine);
    using AccountWordsHandler = std::string (*)(const Tokens& tokens, const DaemonAccount* account);

    // Each row sets its word and the one handler of its kind; the others
    // stay null.
    static constexpr DaemonCommand atOnce(std::string_view word, WordsHandler handler) {
        DaemonCommand command = named(word);
        command.wordsHandler = handler;
        return command;
    }
    static constexpr DaemonCommand fromAccount(std::string_view word, AccountHandler handler) {
        DaemonCommand command = named(word);
        command.accountHandler = handler;
        return command;
    }
    // What the daemon holds, asked with words of its own (the span of the
    // history).
    static constexpr DaemonCommand fromAccountWithWords(std::string_view word,
                                                        AccountWordsHandler handler) {
        DaemonCommand command = named(word);
        command.accountWordsHandler = handler;
        return command;
    }
    static constexpr DaemonCommand forSession(std::string_view word, SessionHandler handler) {
        DaemonCommand command = named(word);
        command.sessionHandler = handler;
        return command;
    }
    static constexpr DaemonCommand offLoop(std::string_view word, LowPowerHandler handler) {
        DaemonCommand command = named(word);
        command.lowPowerHandler = handler;
        return command;
    }
    static constexpr DaemonCommand withSmc(std::string_view word, SmcHandler handler) {
        DaemonCommand command = named(word);
        command.smcHandler = handler;
        return command;
    }
    // A report of the fans: answered from a reading of the SMC and its fans
    // once the loop's round has its requests (FanReport).
    static constexpr DaemonCommand report(std::string_view word, FanHandler handler) {
        DaemonCommand command = named(word);
        command.fanHandler = handler;
        return command;
    }
    static constexpr DaemonCommand fanCommand(std::string_view word, FanCommandJudge judge) {
        DaemonCommand command = named(word);
        command.fanCommandJudge = judge;
        return command;
    }
    // A curve is judged as a fan command is (the SMC, then the fans), and
    // against the machine's sensor keys; it is followed on the loop.
    static constexpr DaemonCommand curve(std::string_view word, CurveJudge judge) {
        DaemonCommand command = named(word);
        command.curveJudge = judge;
        return command;
    }

    // PROFILE: judged on its words, asking for the SMC only for the words
    // that need the fans or sensors; the daemon's store answers it.
    static constexpr DaemonCommand forProfiles(std::string_view word, ProfileJudge judge) {
        DaemonCommand command = named(word);
        command.profileJudge = judge;
        return command;
    }

    std::string_view word;
    WordsHandler wordsHandler = nullptr;
    AccountHandler accountHandler = nullptr;
    AccountWordsHandler accountWordsHandler = nullptr;
    SessionHandler sessionHandler = nullptr;
    LowPowerHandler lowPowerHandler = nullptr;
    SmcHandler smcHandler = nullptr;
    FanHandler fanHandler = nullptr;
    FanCommandJudge fanCommandJudge = nullptr;
    CurveJudge curveJudge = nullptr;
    ProfileJudge profileJudge = nullptr;

  private:
    static constexpr DaemonCommand named(std::string_view word) {
        DaemonCommand command{};
        command.word = word;
        return command;
    }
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

std::string refusalOf(const FanFailure& failure) {
    return std::string(protocol_messages::kErrorPrefix) + failure.message;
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

Result<LowPowerSwitch, std::string> judgeLowPower(const Tokens& tokens) {
    if (tokens.size() >= 2 && tokens[1] == "1") {
        return LowPowerSwitch{true};
    }
    if (tokens.size() >= 2 && tokens[1] == "0") {
        return LowPowerSwitch{false};
    }
    return std::string(protocol_messages::kInvalidLowPower);
}

std::string answerStatus(SMC& smc, const std::vector<Fan>& fans) {
    return flattenReport(statusReport(smc, fans));
}

std::string answerDiag(SMC& smc, const std::vector<Fan>& fans) {
    return flattenReport(diagReport(smc, fans));
}

std::string answerStatusJson(SMC& smc, const std::vector<Fan>& fans) {
    return std::string(protocol_messages::kOkPrefix) +
           statusJson(smc, fans, simulatorMachineFile());
}

// The daemon's account of the fans it holds follows a set step by step, and
// runs ahead of it: a fan is recorded before its engagement writes anything,
// Ftst before it is written, so that a daemon killed at any moment of a set
// has recorded every fan it may have left manual. A fan leaves the account
// only once the rollback has it reading automatic again. The outcome gathers
// what the set left where.
class HoldingProgress final : public SetProgress {
  public:
    HoldingProgress(HeldFans& held, FanJobOutcome& outcome) : held_(held), outcome_(outcome) {}
    void engaging(const Fan& fan) override { held_.engaging(fan.index); }
    void unlocking(const Fan& fan) override { held_.unlocking(fan.index); }
    void engaged(const Fan& fan) override { held_.engaged(fan.index); }
    void targetVerified(const Fan& fan, double rpm) override { outcome_.engaged[fan.index] = rpm; }
    void rolledBack(const Fan& fan) override {
        held_.returned(fan.index);
        outcome_.engaged.erase(fan.index);
        outcome_.released.insert(fan.index);
    }
    void notRolledBack(const Fan& fan, const FanNotReturned& why) override {
        HandBackResult result;
        result.notReturned.push_back(why);
        held_.handedBack(result);
        outcome_.engaged.erase(fan.index);
        outcome_.notReturned.insert(fan.index);
        outcome_.notReturnedWhy[fan.index] = why.reason;
    }

  private:
    HeldFans& held_;
    FanJobOutcome& outcome_;
};

// The machine's fans are judged with the arguments: a command for no fan, or
// for one the machine does not have, is refused before it waits for anything.
FanJudgement commandFor(FanCommand command, const std::optional<int>& fan,
                        const std::vector<Fan>& fans) {
    if (auto refused = refuseFanChoice(fans, fan)) {
        return refusalOf(*refused);
    }
    command.fans = fans;
    return command;
}

FanJudgement setCommand(const SetRequest& request, const std::vector<Fan>& fans) {
    FanCommand command;
    command.kind = FanCommand::Kind::set;
    command.set = request;
    return commandFor(std::move(command), request.fan, fans);
}

FanJudgement judgeSet(const Tokens& tokens, const std::vector<Fan>& fans) {
    const std::optional<double> percent =
        tokens.size() < 2 ? std::nullopt : parsePercent(tokens[1]);
    if (!percent) {
        return std::string(protocol_messages::kInvalidPercent);
    }
    SetRequest request;
    request.percent = percent;
    return setCommand(request, fans);
}

FanJudgement judgeAuto(const Tokens&, const std::vector<Fan>& fans) {
    FanCommand command;
    command.kind = FanCommand::Kind::automatic;
    return commandFor(std::move(command), std::nullopt, fans);
}

std::optional<int> fanIndexOf(const Tokens& tokens) {
    return tokens.size() < 2 ? std::nullopt : parseFanIndex(tokens[1]);
}

// Arguments are judged in the order they are written, all before the fan
// control looks the fan up: "SETFAN x y" is invalid_fan, "SETFAN 9 y"
// invalid_percent.
FanJudgement judgeSetFan(const Tokens& tokens, const std::vector<Fan>& fans) {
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
    return setCommand(request, fans);
}

FanJudgement judgeSetRpm(const Tokens& tokens, const std::vector<Fan>& fans) {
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
    return setCommand(request, fans);
}

FanJudgement judgeAutoFan(const Tokens& tokens, const std::vector<Fan>& fans) {
    const std::optional<int> fan = fanIndexOf(tokens);
    if (!fan) {
        return std::string(protocol_messages::kInvalidFan);
    }
    FanCommand command;
    command.kind = FanCommand::Kind::automaticFan;
    command.fan = *fan;
    return commandFor(std::move(command), fan, fans);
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
    return readings ? flattenReport(sensorsReport(readings.value(), sensorKeys.refused()))
                    : readings.error();
}

std::string answerSensorsJson(SMC& smc, SensorKeyCache& sensorKeys) {
    auto readings = sensorReadings(smc, sensorKeys);
    return readings ? std::string(protocol_messages::kOkPrefix) +
                          sensorsJson(readings.value(), sensorKeys.refused())
                    : readings.error();
}

std::string answerHeld(const DaemonAccount* account) {
    return account ? account->heldReply() : std::string(protocol_messages::kNothingHeld);
}

// The sensors a curve may follow are those the sensors report lists, read
// plausibly now or not.
Result<std::vector<std::string>, std::string> sensorKeyNames(SMC& smc, SensorKeyCache& sensorKeys) {
    auto keys = sensorKeys.keys(smc);
    if (!keys) {
        return std::string(protocol_messages::kErrorPrefix) +
               fan_messages::sensorScanFailed(keys.error().description());
    }
    std::vector<std::string> names;
    for (const SensorKey& key : keys.value()) {
        names.push_back(key.key);
    }
    return names;
}

Result<CurveRequest, std::string> judgeCurveWords(const Tokens& tokens, SMC& smc,
                                                  SensorKeyCache& sensorKeys,
                                                  const std::vector<Fan>& fans) {
    return judgeCurve(tokens, fans, [&] { return sensorKeyNames(smc, sensorKeys); });
}

std::string answerGuard(const DaemonAccount* account) {
    return account ? account->guardReply()
                   : server_messages::guardReply("none", "unknown", std::nullopt, 100);
}

std::string answerCurves(const DaemonAccount* account) {
    return account ? account->curvesReply() : protocol_messages::curvesHeader(0);
}

// HISTORY and EVENTS are answered from what the daemon keeps; their words
// are judged first, so a bad span is refused the same everywhere.
Tokens wordsAfterFirst(const Tokens& tokens) {
    return Tokens(tokens.begin() + 1, tokens.end());
}

std::string answerHistory(const Tokens& tokens, const DaemonAccount* account) {
    const std::optional<HistoryQuery> query = parseHistoryQuery(wordsAfterFirst(tokens));
    if (!query) {
        return std::string(protocol_messages::kInvalidHistory);
    }
    return account ? account->historyReply(*query) : historyReply({}, {}, query->step, 0);
}

std::string answerEvents(const Tokens& tokens, const DaemonAccount* account) {
    const std::optional<HistoryQuery> query = parseEventsQuery(wordsAfterFirst(tokens));
    if (!query) {
        return std::string(protocol_messages::kInvalidHistory);
    }
    return account ? account->eventsReply(*query) : eventsReply({});
}

SessionWord judgeSession(const Tokens&) {
    return SessionWord{SessionWord::Kind::open, std::nullopt};
}

// WATCH's seconds are a whole number from 0 (no more events) to 60.
constexpr int kLongestWatch = 60;

SessionWord judgeWatch(const Tokens& tokens) {
    SessionWord watch{SessionWord::Kind::watch, std::nullopt};
    const std::optional<int32_t> seconds = tokens.size() < 2 ? std::nullopt : parseInt32(tokens[1]);
    if (seconds && *seconds >= 0 && *seconds <= kLongestWatch) {
        watch.seconds = *seconds;
    }
    return watch;
}

std::string answerCapabilities(const Tokens&);

// Words are compared whole and case-sensitively, and what a word needs
// decides when it is judged (see judge()). The order here is the order in
// which CAPABILITIES lists the words: the original ones first, new words
// after them, so a listing only ever grows at its end.
constexpr DaemonCommand kCommands[] = {
    DaemonCommand::atOnce("PING", answerPing),
    DaemonCommand::atOnce("PERF", answerPerf),
    DaemonCommand::offLoop("LOWPOWER", judgeLowPower),
    DaemonCommand::report("STATUS", answerStatus),
    DaemonCommand::report("DIAG", answerDiag),
    DaemonCommand::fanCommand("SET", judgeSet),
    DaemonCommand::fanCommand("AUTO", judgeAuto),
    DaemonCommand::atOnce("CAPABILITIES", answerCapabilities),
    DaemonCommand::withSmc("SENSORS", answerSensors),
    DaemonCommand::report("STATUSJSON", answerStatusJson),
    DaemonCommand::withSmc("SENSORSJSON", answerSensorsJson),
    DaemonCommand::fanCommand("SETFAN", judgeSetFan),
    DaemonCommand::fanCommand("SETRPM", judgeSetRpm),
    DaemonCommand::fanCommand("AUTOFAN", judgeAutoFan),
    DaemonCommand::fromAccount("HELD", answerHeld),
    DaemonCommand::curve("CURVE", judgeCurveWords),
    DaemonCommand::fromAccount("CURVES", answerCurves),
    DaemonCommand::forSession("SESSION", judgeSession),
    DaemonCommand::forSession("WATCH", judgeWatch),
    DaemonCommand::fromAccount("GUARD", answerGuard),
    DaemonCommand::forProfiles("PROFILE", judgeProfileWords),
    DaemonCommand::fromAccountWithWords("HISTORY", answerHistory),
    DaemonCommand::fromAccountWithWords("EVENTS", answerEvents),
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

template <typename T>
JudgedRequest judged(Result<T, std::string> judgement) {
    if (!judgement) {
        return judgement.error();
    }
    return std::move(judgement).value();
}

// What PROFILE SET asks of the machine, on one connection opened when first
// asked for.
ProfileMachine profileMachine(const SmcOpener& openSmc, SensorKeyCache& sensorKeys,
                              const FanDiscovery& discover) {
    auto smc = std::make_shared<std::shared_ptr<SMC>>();
    auto connection = [smc, &openSmc]() -> SMC* {
        if (!*smc && openSmc) {
            *smc = openSmc();
        }
        return smc->get();
    };
    ProfileMachine machine;
    machine.fans = [connection, &discover]() -> std::optional<std::vector<Fan>> {
        SMC* open = connection();
        if (!open) {
            return std::nullopt;
        }
        return discover ? discover(*open) : discoverFans(*open);
    };
    machine.sensorKeys = [connection,
                          &sensorKeys]() -> Result<std::vector<std::string>, std::string> {
        SMC* open = connection();
        if (!open) {
            return std::string(protocol_messages::kSmcUnavailable);
        }
        return sensorKeyNames(*open, sensorKeys);
    };
    return machine;
}

// Companion apps rely on the order of the protocol: only the commands that
// need no SMC answer without one. Every other word, unknown ones included,
// opens the SMC and discovers the fans before it is judged, so an unknown word
// on a machine without an SMC is "smc_unavailable", not "unknown_command".
JudgedRequest judge(const Tokens& tokens, const SmcOpener& openSmc, SensorKeyCache& sensorKeys,
                    const DaemonAccount* account, const FanDiscovery& discover) {
    const DaemonCommand* command = findCommand(tokens[0]);
    if (command && command->wordsHandler) {
        return command->wordsHandler(tokens);
    }
    if (command && command->accountHandler) {
        return command->accountHandler(account);
    }
    if (command && command->accountWordsHandler) {
        return command->accountWordsHandler(tokens, account);
    }
    if (command && command->sessionHandler) {
        return command->sessionHandler(tokens);
    }
    if (command && command->lowPowerHandler) {
        return judged(command->lowPowerHandler(tokens));
    }
    if (command && command->profileJudge) {
        return judged(command->profileJudge(tokens, profileMachine(openSmc, sensorKeys, discover)));
    }
    if (command && command->fanHandler) {
        return FanReport{command->fanHandler};
    }
    // The connection is released when the request has been judged.
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    if (command && command->smcHandler) {
        return command->smcHandler(*smc, sensorKeys);
    }
    const std::vector<Fan> fans = discover ? discover(*smc) : discoverFans(*smc);
    if (!command) {
        return std::string(protocol_messages::kUnknownCommand);
    }
    if (command->curveJudge) {
        return judged(command->curveJudge(tokens, *smc, sensorKeys, fans));
    }
    return judged(command->fanCommandJudge(tokens, fans));
}

FanJobOutcome runSet(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    HoldingProgress progress(held, outcome);
    auto result = performSet(smc, command.fans, command.set, &progress, &held.modeWrites());
    outcome.succeeded = result.ok();
    outcome.reply = replyFor(result);
    return outcome;
}

// What a hand-back did, in the outcome's terms.
void account(const HandBackResult& result, FanJobOutcome& outcome) {
    outcome.released.insert(result.returned.begin(), result.returned.end());
    for (const FanNotReturned& fan : result.notReturned) {
        outcome.notReturned.insert(fan.fan);
        outcome.notReturnedWhy[fan.fan] = fan.reason;
    }
    outcome.succeeded = result.complete();
}

// Every fan is tried, even after one that fails: those that did not come
// back stay held, and the reply names them.
FanJobOutcome runAuto(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    if (auto refused = refuseFanChoice(command.fans, std::nullopt)) {
        outcome.reply = refusalOf(*refused);
        return outcome;
    }
    // AUTO covers every fan, and releases Ftst whoever wrote it, as the
    // command line's does.
    HandBackPlan plan = commandHandBack(now());
    plan.earlier = held.modeWrites();
    const HandBackResult result = handBack(smc, command.fans, command.fans, plan);
    held.modeWrites().merge(result.writes);
    if (result.complete() && result.unlockReleased) {
        held.returnedAll();
    } else {
        held.handedBack(result);
    }
    account(result, outcome);
    if (!result.complete()) {
        outcome.reply = refusalOf(FanFailure{fan_messages::autoIncomplete(
            result.notReturnedList(), result.notReturned.front().reason)});
    } else if (result.unlockLeftHeld) {
        // Every fan is back, but the machine is still unlocked: the daemon
        // goes on releasing it.
        outcome.succeeded = false;
        outcome.reply =
            refusalOf(FanFailure{fan_messages::autoUnlockLeftHeld(*result.unlockLeftHeld)});
    } else {
        outcome.reply = std::string(fan_messages::kAutoSuccess);
    }
    return outcome;
}

FanJobOutcome runAutoFan(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    if (auto refused = refuseFanChoice(command.fans, command.fan)) {
        outcome.reply = refusalOf(*refused);
        return outcome;
    }
    // Another fan still in manual mode may hold its mode only while unlocked.
    const HandBackPlan plan =
        held.planFor(commandHandBack(now()), {command.fan}, /*ownUnlockOnly=*/false);
    const HandBackResult result =
        handBack(smc, command.fans, {*findFan(command.fans, command.fan)}, plan);
    held.handedBack(result);
    account(result, outcome);
    outcome.reply = result.complete() ? fan_messages::autoFanSuccess(command.fan)
                                      : refusalOf(FanFailure{result.notReturned.front().failure});
    return outcome;
}

// Each fan on its own, as a one-fan set of its setting: one that fails is
// rolled back alone and the others still go on.
FanJobOutcome runReapply(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    outcome.succeeded = true;
    for (const SetRequest& set : command.sets) {
        HoldingProgress progress(held, outcome);
        outcome.succeeded =
            performSet(smc, command.fans, set, &progress, &held.modeWrites()).ok() &&
            outcome.succeeded;
    }
    return outcome;
}

// The fans the daemon returns of its own accord (a session that ended, fans a
// hand-back could not return before); Ftst only once nothing the daemon
// holds, nor any fan, needs it, and only when the daemon wrote it.
FanJobOutcome runReturnFans(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    std::vector<Fan> fans;
    for (int fan : command.released) {
        if (const Fan* found = findFan(command.fans, fan)) {
            fans.push_back(*found);
        }
    }
    const HandBackPlan plan =
        held.planFor(command.handBackPlan.value_or(commandHandBack(now())), command.released,
                     /*ownUnlockOnly=*/true);
    const HandBackResult result = handBack(smc, command.fans, fans, plan);
    held.handedBack(result);
    account(result, outcome);
    return outcome;
}

// A profile's fans: its settings first, each on its own as a re-apply's,
// then the fans it leaves to the system.
FanJobOutcome runProfile(SMC& smc, const FanCommand& command, HeldFans& held) {
    FanJobOutcome outcome;
    std::optional<std::string> failure;
    for (const SetRequest& set : command.sets) {
        HoldingProgress progress(held, outcome);
        auto result = performSet(smc, command.fans, set, &progress, &held.modeWrites());
        if (!result && !failure) {
            failure = replyFor(result);
        }
    }
    if (!command.released.empty()) {
        std::vector<Fan> fans;
        for (int fan : command.released) {
            if (const Fan* found = findFan(command.fans, fan)) {
                fans.push_back(*found);
            }
        }
        const HandBackPlan plan =
            held.planFor(commandHandBack(now()), command.released, /*ownUnlockOnly=*/true);
        const HandBackResult result = handBack(smc, command.fans, fans, plan);
        held.handedBack(result);
        outcome.released.insert(result.returned.begin(), result.returned.end());
        for (const FanNotReturned& fan : result.notReturned) {
            outcome.notReturned.insert(fan.fan);
        }
        if (!result.complete() && !failure) {
            failure = refusalOf(FanFailure{fan_messages::autoIncomplete(
                result.notReturnedList(), result.notReturned.front().reason)});
        }
    }
    outcome.succeeded = !failure;
    outcome.reply = failure.value_or(command.appliedReply);
    return outcome;
}

FanJobOutcome runLetGo(SMC& smc, const FanCommand& command, HeldFans& held) {
    for (int fan : command.released) {
        held.letGo(fan);
    }
    held.releaseUnlockWhenIdle(smc, command.fans);
    FanJobOutcome outcome;
    outcome.succeeded = true;
    return outcome;
}

}  // namespace

std::string DaemonAccount::curvesReply() const {
    return protocol_messages::curvesHeader(0);
}

std::string DaemonAccount::guardReply() const {
    return answerGuard(nullptr);
}

std::string DaemonAccount::historyReply(const HistoryQuery& query) const {
    return fanhelper::historyReply({}, {}, query.step, 0);
}

std::string DaemonAccount::eventsReply(const HistoryQuery&) const {
    return fanhelper::eventsReply({});
}

std::set<int> coveredFans(const FanCommand& command) {
    if (command.kind == FanCommand::Kind::automaticFan) {
        return {command.fan};
    }
    if (command.kind == FanCommand::Kind::set && command.set.fan) {
        return {*command.set.fan};
    }
    if (command.kind == FanCommand::Kind::reapply) {
        std::set<int> each;
        for (const SetRequest& set : command.sets) {
            each.insert(set.fan.value_or(0));
        }
        return each;
    }
    if (command.kind == FanCommand::Kind::letGo || command.kind == FanCommand::Kind::returnFans) {
        return command.released;
    }
    if (command.kind == FanCommand::Kind::profile) {
        std::set<int> each(command.released);
        for (const SetRequest& set : command.sets) {
            each.insert(set.fan.value_or(0));
        }
        return each;
    }
    std::set<int> every;
    for (const Fan& fan : command.fans) {
        every.insert(fan.index);
    }
    return every;
}

std::string answerReport(const FanReport& report, const SmcOpener& openSmc,
                         const FanDiscovery& discover) {
    // The connection is released once the report is made.
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        return std::string(protocol_messages::kSmcUnavailable);
    }
    return report.make(*smc, discover ? discover(*smc) : discoverFans(*smc));
}

JudgedRequest judgeRequest(const std::string& request, const SmcOpener& openSmc,
                           SensorKeyCache& sensorKeys, const DaemonAccount* account,
                           const FanDiscovery& discover) {
    const Tokens tokens = tokenize(request);
    if (tokens.empty()) {
        return std::string(protocol_messages::kEmptyRequest);
    }
    return judge(tokens, openSmc, sensorKeys, account, discover);
}

namespace {

FanJobOutcome runFanCommandOnce(const FanCommand& command, const SmcOpener& openSmc,
                                HeldFans& held) {
    if (command.kind == FanCommand::Kind::handBack) {
        // The record says what is held, and release opens what it needs.
        FanJobOutcome outcome;
        account(held.release(openSmc, command.handBackPlan.value_or(commandHandBack(now()))),
                outcome);
        return outcome;
    }
    // The fan worker's connection, never the loop's: the loop reads on its
    // own meanwhile.
    std::shared_ptr<SMC> smc = openSmc ? openSmc() : nullptr;
    if (!smc) {
        FanJobOutcome outcome;
        outcome.reply = std::string(protocol_messages::kSmcUnavailable);
        return outcome;
    }
    switch (command.kind) {
        case FanCommand::Kind::set:
            return runSet(*smc, command, held);
        case FanCommand::Kind::automatic:
            return runAuto(*smc, command, held);
        case FanCommand::Kind::automaticFan:
            return runAutoFan(*smc, command, held);
        case FanCommand::Kind::reapply:
            return runReapply(*smc, command, held);
        case FanCommand::Kind::letGo:
            return runLetGo(*smc, command, held);
        case FanCommand::Kind::returnFans:
            return runReturnFans(*smc, command, held);
        case FanCommand::Kind::profile:
            return runProfile(*smc, command, held);
        case FanCommand::Kind::handBack:
            break;
    }
    FanJobOutcome outcome;
    outcome.reply = std::string(protocol_messages::kErrorPrefix) + fan_messages::kFanControlFailed;
    return outcome;
}

}  // namespace

FanJobOutcome runFanCommand(const FanCommand& command, const SmcOpener& openSmc, HeldFans& held) {
    FanJobOutcome outcome = runFanCommandOnce(command, openSmc, held);
    outcome.unlockHeld = held.unlockWritten();
    return outcome;
}

std::string runLowPowerSwitch(const LowPowerSwitch& change, ChildStopper* stopper) {
    return setLowPowerMode(change.on, stopper);
}

std::string handleDaemonRequest(const std::string& request, const SmcOpener& openSmc,
                                SensorKeyCache& sensorKeys, HeldFans& held) {
    JudgedRequest judgedRequest = judgeRequest(request, openSmc, sensorKeys);
    if (auto* command = std::get_if<FanCommand>(&judgedRequest)) {
        return runFanCommand(*command, openSmc, held).reply;
    }
    if (auto* change = std::get_if<LowPowerSwitch>(&judgedRequest)) {
        return runLowPowerSwitch(*change);
    }
    if (auto* curve = std::get_if<CurveRequest>(&judgedRequest)) {
        return curveAccepted(*curve);
    }
    if (auto* report = std::get_if<FanReport>(&judgedRequest)) {
        return answerReport(*report, openSmc);
    }
    if (std::holds_alternative<ProfileRequest>(judgedRequest)) {
        // The profiles are the daemon's: a request on its own has none.
        return std::string(profile_messages::kNeedsDaemon);
    }
    if (auto* word = std::get_if<SessionWord>(&judgedRequest)) {
        // One request answered on its own has no connection to keep.
        return std::string(word->kind == SessionWord::Kind::open
                               ? protocol_messages::kSessionOpened
                               : protocol_messages::kSessionRequired);
    }
    return std::get<std::string>(std::move(judgedRequest));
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
