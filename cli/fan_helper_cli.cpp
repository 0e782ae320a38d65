#include "cli/fan_helper_cli.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_messages.h"
#include "cli/command_arguments.h"
#include "cli/daemon_client_commands.h"
#include "cli/history/history_commands.h"
#include "cli/profile_commands.h"
#include "cli/selftest.h"
#include "daemon/server/daemon_server.h"
#include "doctor/doctor_checks.h"
#include "doctor/doctor_facts.h"
#include "fans/automatic_mode.h"
#include "fans/discovery.h"
#include "fans/fan_messages.h"
#include "fans/fan_power.h"
#include "fans/json_reports.h"
#include "fans/reports.h"
#include "fans/sensors.h"
#include "fans/speed_following.h"
#include "install/app_bundle_ids.h"
#include "install/daemon_plist.h"
#include "install/install_messages.h"
#include "install/installer.h"
#include "platform/exit_status.h"
#include "platform/print_error.h"
#include "platform/standard_streams.h"
#include "platform/stop_signals.h"
#include "protocol/history_file_option.h"
#include "protocol/team_ids.h"
#include "protocol/thermal_ceiling.h"
#include "sim/smc_provider.h"

namespace fanhelper::FanHelperCLI {

namespace {

namespace msg = cli_messages;

/// What one run was started with.
struct Invocation {
    /// The process arguments without the program path; the first is the command.
    const std::vector<std::string>& arguments;
    std::string programPath;
};

/// Who may run a command. Only the fan-changing commands check it here; the
/// installer and uninstaller make their own checks.
enum class Users { any, rootOnly };

/// One command of the command line: its word, who may run it and what runs
/// it. A command either needs nothing but its arguments, or needs the SMC
/// opened and the fans discovered; which one is fixed by the kind of its
/// handler. A handler prints its result and returns the exit status.
struct CliCommand {
    using ArgumentsHandler = ExitStatus (*)(const Invocation& invocation);
    using FanHandler = ExitStatus (*)(const Invocation& invocation, SMC& smc,
                                      const std::vector<Fan>& fans);

    static constexpr CliCommand withoutSmc(std::string_view word, Users users,
                                           ArgumentsHandler handler) {
        return {word, users, handler, nullptr};
    }
    static constexpr CliCommand withSmc(std::string_view word, Users users, FanHandler handler) {
        return {word, users, nullptr, handler, true};
    }
    /// Needs the SMC opened, as withSmc, but none of its fans: nothing is
    /// discovered, so the command pays only for the open.
    static constexpr CliCommand withSmcAlone(std::string_view word, Users users,
                                             FanHandler handler) {
        return {word, users, nullptr, handler, false};
    }
    constexpr bool needsSmc() const { return fanHandler != nullptr; }

    std::string_view word;
    Users users;
    ArgumentsHandler argumentsHandler;
    FanHandler fanHandler;
    bool needsFans = false;
};

ExitStatus fail(std::string_view message, ExitStatus status) {
    printError(message);
    return status;
}

ExitStatus usage() {
    printLine(msg::kUsage);
    return ExitStatus::usage;
}

ExitStatus printReport(const std::string& report) {
    std::string_view rest = report;
    while (!rest.empty()) {
        std::size_t end = rest.find('\n');
        printLine(rest.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return ExitStatus::success;
}

ExitStatus finishFanCommand(const Result<std::string, FanFailure>& outcome) {
    if (!outcome.ok()) {
        return fail(std::string(msg::kErrorPrefix) + outcome.error().message, ExitStatus::failed);
    }
    printLine(outcome.value());
    return ExitStatus::success;
}

// A signal caught during a fan command ends the process by that signal once
// the command has done what it must (a set rolled back, an auto finished), so
// the parent sees what it sent.
ExitStatus endFanCommand(ExitStatus status) {
    if (const int signal = stopSignal(); signal != 0) {
        std::fflush(stdout);
        endBySignal(signal);
    }
    return status;
}

ExitStatus startDaemon(const Invocation& invocation) {
    runDaemon(invocation.arguments);
}

ExitStatus install(const Invocation& invocation) {
    return installDaemon(invocation.arguments, invocation.programPath);
}

// A uid that does not read falls back to the default, as it always has; an
// app that is not named rightly would leave the daemon unnamed in System
// Settings, so it is refused.
ExitStatus printPlist(const Invocation& invocation) {
    const auto appBundleIds = appBundleIdsFromArguments(invocation.arguments);
    if (!appBundleIds) {
        return fail(install_messages::kInvalidAppBundleId, ExitStatus::usage);
    }
    const auto teamIds = teamIdsFromArguments(invocation.arguments);
    if (!teamIds) {
        return fail(install_messages::kInvalidAllowedTeamId, ExitStatus::usage);
    }
    const ThermalCeilingArgument ceiling = thermalCeilingFromArguments(invocation.arguments);
    if (!ceiling.valid) {
        return fail(install_messages::kInvalidThermalCeiling, ExitStatus::usage);
    }
    const HistoryFileArgument history = historyFileFromArguments(invocation.arguments);
    if (!history.valid) {
        return fail(install_messages::kInvalidHistoryFile, ExitStatus::usage);
    }
    printLine(daemonPlist(allowedUIDFromArguments(invocation.arguments), *appBundleIds, *teamIds,
                          ceiling.ceiling, history.path));
    return ExitStatus::success;
}

// Other words after it are ignored, as they always were.
ExitStatus uninstall(const Invocation& invocation) {
    UninstallOptions options;
    options.purge = hasOption(invocation.arguments, kPurgeOption);
    return uninstallDaemon(options);
}

ExitStatus status(const Invocation& invocation, SMC& smc, const std::vector<Fan>& fans) {
    if (hasOption(invocation.arguments, kJsonOption)) {
        printLine(statusJson(smc, fans, simulatorMachineFile()));
        return ExitStatus::success;
    }
    return printReport(statusReport(smc, fans));
}

ExitStatus diag(const Invocation&, SMC& smc, const std::vector<Fan>& fans) {
    return printReport(diagReport(smc, fans));
}

// Shown on a terminal only: a set can take half a minute, and scripts that
// read standard error must see what they saw before.
class TerminalProgress final : public SetProgress {
  public:
    void unlocking(const Fan& fan) override { printDiagnostic(msg::progressUnlocking(fan.index)); }
    void engaged(const Fan& fan) override { printDiagnostic(msg::progressEngaged(fan.index)); }
    void targetVerified(const Fan& fan, double rpm) override {
        printDiagnostic(msg::progressVerified(fan.index, fan_messages::wholeNumber(rpm)));
    }
};

// A fan index is judged after the fan count, so a machine without fans
// answers no_fan whatever index was given. Nothing when the fans, or the one
// fan asked for, are there.
std::optional<ExitStatus> refuseMissingFan(const std::vector<Fan>& fans, std::optional<int> fan) {
    if (fans.empty()) {
        return fail(msg::kNoFan, ExitStatus::noFan);
    }
    if (fan && !findFan(fans, *fan)) {
        return fail(std::string(msg::kErrorPrefix) + fan_messages::noSuchFan(*fan),
                    ExitStatus::noFan);
    }
    return std::nullopt;
}

ExitStatus set(const Invocation& invocation, SMC& smc, const std::vector<Fan>& fans) {
    // The arguments are judged after the root check and before the fan count.
    const auto request = parseSetArguments(invocation.arguments);
    if (!request.ok()) {
        return fail(request.error(), ExitStatus::usage);
    }
    if (const auto refused = refuseMissingFan(fans, request.value().fan)) {
        return *refused;
    }
    TerminalProgress terminal;
    SetProgress* progress = ::isatty(STDERR_FILENO) ? &terminal : nullptr;
    catchStopSignals(StopSignals::notIgnored);
    const auto outcome = performSet(smc, fans, request.value(), progress);
    if (!outcome.ok() && outcome.error().message == fan_messages::kInterrupted) {
        printDiagnostic(msg::kSetInterrupted);
        return endFanCommand(ExitStatus::failed);
    }
    const ExitStatus status = finishFanCommand(outcome);
    if (outcome.ok()) {
        // The read-back checks the target key; only the measured speed shows
        // a fan the system keeps at its own speed. A warning alone: the
        // reply and the status stand, and the reply is out before the wait.
        std::fflush(stdout);
        std::vector<Fan> driven = fans;
        if (request.value().fan) {
            driven = {*findFan(fans, *request.value().fan)};
        }
        for (const NotFollowing& late : waitForSpeedsToFollow(smc, driven)) {
            printDiagnostic(fan_messages::notFollowingWarning(late.index, late.speed, late.target));
        }
    }
    return endFanCommand(status);
}

ExitStatus automatic(const Invocation& invocation, SMC& smc, const std::vector<Fan>& fans) {
    const auto fan = parseFanOption(invocation.arguments);
    if (!fan.ok()) {
        return fail(fan.error(), ExitStatus::usage);
    }
    if (const auto refused = refuseMissingFan(fans, fan.value())) {
        return *refused;
    }
    catchStopSignals(StopSignals::notIgnored);
    return endFanCommand(finishFanCommand(fan.value() ? performAutoFan(smc, fans, *fan.value())
                                                      : performAuto(smc, fans)));
}

ExitStatus sensors(const Invocation& invocation, SMC& smc, const std::vector<Fan>&) {
    auto scan = scanSensors(smc);
    if (!scan.ok()) {
        return fail(std::string(msg::kErrorPrefix) +
                        fan_messages::sensorScanFailed(scan.error().description()),
                    ExitStatus::failed);
    }
    if (hasOption(invocation.arguments, kJsonOption)) {
        printLine(sensorsJson(scan.value().readings, scan.value().refused));
        return ExitStatus::success;
    }
    return printReport(sensorsReport(scan.value().readings, scan.value().refused));
}

// Changes nothing; as root it may also read the SMC directly.
ExitStatus doctor(const Invocation& invocation) {
    const std::vector<CheckResult> results = judgeDoctorFacts(gatherDoctorFacts(FANHELPER_VERSION));
    if (hasOption(invocation.arguments, kJsonOption)) {
        printLine(doctorJson(results));
    } else {
        for (const std::string& line : doctorLines(results)) {
            printLine(line);
        }
    }
    return doctorExitStatus(results);
}

ExitStatus help(const Invocation&) {
    std::string text(msg::kHelp);
    text += '\n';
    if (simulatorBuiltIn()) {
        text += msg::kHelpSimulator;
        text += '\n';
    }
    text += msg::kHelpExitStatus;
    printLine(text);
    return ExitStatus::success;
}

ExitStatus version(const Invocation&) {
    printLine(std::string(msg::kVersionPrefix) + FANHELPER_VERSION);
    return ExitStatus::success;
}

ExitStatus held(const Invocation& invocation) {
    return heldCommand(invocation.arguments);
}

ExitStatus watch(const Invocation& invocation) {
    return watchCommand(invocation.arguments);
}

ExitStatus guard(const Invocation& invocation) {
    return guardCommand(invocation.arguments);
}

ExitStatus history(const Invocation& invocation) {
    return historyCommand(invocation.arguments);
}

ExitStatus events(const Invocation& invocation) {
    return eventsCommand(invocation.arguments);
}

ExitStatus profile(const Invocation& invocation) {
    return profileCommand(invocation.arguments);
}

ExitStatus curve(const Invocation& invocation) {
    return curveCommand(invocation.arguments);
}

ExitStatus selftest(const Invocation&, SMC&, const std::vector<Fan>&) {
    return runSelfTestCommand();
}

// Words are compared whole and case-sensitively, so their order here does not
// matter: what a word needs decides when it is judged (see run()).
constexpr CliCommand kCommands[] = {
    CliCommand::withoutSmc("--daemon", Users::any, startDaemon),
    CliCommand::withoutSmc("--install-daemon", Users::any, install),
    CliCommand::withoutSmc("--print-daemon-plist", Users::any, printPlist),
    CliCommand::withoutSmc("--uninstall-daemon", Users::any, uninstall),
    CliCommand::withoutSmc("--help", Users::any, help),
    CliCommand::withoutSmc("-h", Users::any, help),
    CliCommand::withoutSmc("--version", Users::any, version),
    CliCommand::withoutSmc("held", Users::any, held),
    CliCommand::withoutSmc("watch", Users::any, watch),
    CliCommand::withoutSmc("doctor", Users::any, doctor),
    CliCommand::withSmc("status", Users::any, status),
    CliCommand::withSmc("set", Users::rootOnly, set),
    CliCommand::withSmc("auto", Users::rootOnly, automatic),
    CliCommand::withSmc("diag", Users::any, diag),
    CliCommand::withSmc("sensors", Users::any, sensors),
    CliCommand::withSmcAlone("selftest", Users::any, selftest),
    CliCommand::withoutSmc("guard", Users::any, guard),
    CliCommand::withoutSmc("history", Users::any, history),
    CliCommand::withoutSmc("events", Users::any, events),
    CliCommand::withoutSmc("profile", Users::any, profile),
    CliCommand::withoutSmc("curve", Users::any, curve),
};

const CliCommand* findCommand(std::string_view word) {
    for (const CliCommand& command : kCommands) {
        if (command.word == word) {
            return &command;
        }
    }
    return nullptr;
}

bool mayRun(const CliCommand& command) {
    return command.users == Users::any || geteuid() == 0;
}

// The order of the checks is what users see. Commands that need no SMC are
// matched first. Every other word, unknown ones included, opens the SMC and
// (unless its command needs no fans) discovers the fans before it is judged:
// the connection is checked before the user, so a normal user's set on a
// machine without an SMC reports the connection. The connection is handed
// out in `connection`, so that it stays open until the process exits.
ExitStatus run(const Invocation& invocation, std::shared_ptr<SMC>& connection) {
    if (invocation.arguments.empty()) {
        return usage();
    }
    const CliCommand* command = findCommand(invocation.arguments.front());
    if (command && !command->needsSmc()) {
        if (!mayRun(*command)) {
            return fail(msg::kRootRequired, ExitStatus::rootRequired);
        }
        return command->argumentsHandler(invocation);
    }
    connection = openSMC();
    if (!connection) {
        printError(msg::kSmcUnavailable);
        if (onlyASimulatedMachineCouldServe()) {
            printDiagnostic(msg::kSimulatorHint);
        }
        return ExitStatus::failed;
    }
    const std::vector<Fan> fans =
        command && !command->needsFans ? std::vector<Fan>() : discoverFans(*connection);
    if (!command) {
        return usage();
    }
    if (!mayRun(*command)) {
        return fail(msg::kRootRequired, ExitStatus::rootRequired);
    }
    return command->fanHandler(invocation, *connection, fans);
}

}  // namespace

void main(int argc, char** argv) {
    // Before anything opens a file: a closed standard descriptor's number
    // would go to that file, and the result line into it.
    const StandardStreams streams = openClosedStandardStreams();
    if (!streams.usable) {
        std::_Exit(exitCode(ExitStatus::outputFailed));
    }
    // A parent that left Ctrl-C blocked must not make a set deaf to it: the
    // commands that stop at a signal unblock it as they catch it.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // exit() runs no destructors of this frame, so the connection stays open
    // to the end. The buffered result lines are flushed here, after any
    // unbuffered error line already went out, so that a result nobody could
    // read is told by the exit status.
    std::shared_ptr<SMC> connection;
    ExitStatus status = run(Invocation{arguments, argc > 0 ? argv[0] : ""}, connection);
    if (streams.outputWasClosed || !flushStandardOutput()) {
        printDiagnostic(msg::kOutputFailed);
        status = ExitStatus::outputFailed;
    }
    std::exit(exitCode(status));
}

}  // namespace fanhelper::FanHelperCLI
