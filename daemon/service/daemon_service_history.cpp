// The daemon's history: a sample every 5 s from what the look read, the
// events the service records as it acts, the HISTORY and EVENTS replies,
// and the file the history is kept in through a restart.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "daemon/service/daemon_service.h"
#include "fans/fan_messages.h"
#include "fans/fan_modes.h"
#include "fans/mode_access.h"
#include "history/history_averaging.h"
#include "history/history_file.h"
#include "history/history_json.h"
#include "history/history_messages.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "platform/print_error.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

/// How often the history is written to its file.
constexpr double kHistorySaveInterval = 300;

int64_t wallSeconds() {
    return static_cast<int64_t>(std::floor(wallNow()));
}

bool isGpuSensor(std::string_view key) {
    return key.size() > 2 && (key.substr(0, 2) == "Tg" || key.substr(0, 2) == "TG");
}

/// The hottest CPU (or GPU) reading of `readings`.
std::optional<double> hottestOf(const std::vector<SensorReading>& readings, bool gpu) {
    std::optional<double> hottest;
    for (const SensorReading& reading : readings) {
        if (isCpuOrGpuSensor(reading.key) && isGpuSensor(reading.key) == gpu && reading.celsius &&
            (!hottest || *reading.celsius > *hottest)) {
            hottest = reading.celsius;
        }
    }
    return hottest;
}

SampledMode sampledMode(const std::optional<double>& mode) {
    if (!mode) {
        return SampledMode::unknown;
    }
    if (fan_modes::isManualMode(*mode)) {
        return SampledMode::manual;
    }
    if (fan_modes::isSystemMode(*mode)) {
        return SampledMode::system;
    }
    return fan_modes::isAutomaticMode(*mode) ? SampledMode::automatic : SampledMode::unknown;
}

SampledGuard sampledGuard(GuardKind kind) {
    switch (kind) {
        case GuardKind::thermal:
            return SampledGuard::thermal;
        case GuardKind::ceiling:
            return SampledGuard::ceiling;
        case GuardKind::none:
            break;
    }
    return SampledGuard::none;
}

/// The request word a judged client command came as.
std::string_view wordOf(const FanCommand& command) {
    switch (command.kind) {
        case FanCommand::Kind::set:
            return command.set.rpm ? "SETRPM" : command.set.fan ? "SETFAN" : "SET";
        case FanCommand::Kind::automatic:
            return "AUTO";
        case FanCommand::Kind::automaticFan:
            return "AUTOFAN";
        default:
            return "";
    }
}

std::string settingOf(const FanCommand& command) {
    if (command.kind != FanCommand::Kind::set) {
        return "auto";
    }
    if (command.set.rpm) {
        return "rpm=" + fan_messages::wholeNumber(*command.set.rpm);
    }
    return shortestDecimal(command.set.percent.value_or(0)) + "%";
}

std::optional<int> fanOf(const FanCommand& command) {
    if (command.kind == FanCommand::Kind::automaticFan) {
        return command.fan;
    }
    return command.kind == FanCommand::Kind::set ? command.set.fan : std::nullopt;
}

}  // namespace

void DaemonService::recordEvent(HistoryEvent event) {
    event.time = wallSeconds();
    history_.record(std::move(event));
}

void DaemonService::recordCommand(const FanJob& job) {
    if (wordOf(job.command).empty()) {
        return;
    }
    recordEvent(history_events::command(job.session != 0 ? CommandBy::session : CommandBy::request,
                                        wordOf(job.command), settingOf(job.command),
                                        fanOf(job.command)));
}

// A fan a hand-back could not return is told once; the look's retries of it
// are not told again.
void DaemonService::recordHandBackFailures(const FanJobOutcome& outcome) {
    for (const auto& [fan, why] : outcome.notReturnedWhy) {
        recordEvent(history_events::handBackFailed(fan, why));
    }
}

void DaemonService::keepTemperatures(const std::vector<SensorReading>& readings) {
    lookedTemperatures_.emplace(hottestOf(readings, false), hottestOf(readings, true));
}

// Each fan's speed and mode as the look read them when it read them, and
// read here otherwise; the temperatures of the guard's look, or read here
// when it read none. Nothing is sampled while the machine goes to sleep, nor
// without an SMC (a gap, not a sample without fans).
void DaemonService::sampleHistory() {
    std::map<int, LookedFan> looked = std::move(lookedFans_);
    lookedFans_.clear();
    auto temperatures = std::move(lookedTemperatures_);
    lookedTemperatures_.reset();
    if (stopping_ || powerState_.phase() == PowerPhase::sleeping) {
        return;
    }
    std::shared_ptr<SMC> smc = keptSmc_.connection();
    if (!smc) {
        return;
    }
    HistorySample sample;
    sample.time = wallSeconds();
    sample.guard = sampledGuard(guard_.kind());
    if (!temperatures) {
        if (auto readings = sensorKeys_.readings(*smc)) {
            temperatures.emplace(hottestOf(readings.value(), false),
                                 hottestOf(readings.value(), true));
        }
    }
    if (temperatures) {
        sample.cpu = temperatures->first;
        sample.gpu = temperatures->second;
    }
    for (const Fan& fan : keptSmc_.fans(*smc)) {
        FanSample kept;
        if (auto it = looked.find(fan.index); it != looked.end()) {
            kept.mode = sampledMode(it->second.mode);
            kept.rpm = it->second.speed;
        } else {
            kept.mode = sampledMode(readMode(*smc, fan));
            kept.rpm = smc->readNumber(fan.actualKey);
        }
        if (auto held = controller_.held().find(fan.index); held != controller_.held().end()) {
            const HeldSetting& setting = held->second;
            // A fan whose setting is not on it (being returned, guarded, a
            // re-apply to come, a curve before its first step) has no target.
            const bool engaged = setting.request.percent || setting.request.rpm;
            if (!setting.returning && !setting.guarded && !setting.pending && engaged) {
                kept.target = setting.target;
            }
            kept.owner = ownerName(setting);
        }
        sample.fans.push_back(std::move(kept));
    }
    history_.add(sample);
}

std::string DaemonService::historyReply(const HistoryQuery& query) const {
    const int64_t end = wallSeconds();
    const int64_t from = end - query.seconds + 1;
    const std::vector<HistorySample> samples =
        averageByStep(history_.samplesBetween(from, end), query.step, end);
    return fanhelper::historyReply(
        samples, history_.eventsBetween(from, end), query.step,
        samples.empty() ? history_.fanCount() : samples.back().fans.size());
}

std::string DaemonService::eventsReply(const HistoryQuery& query) const {
    const int64_t end = wallSeconds();
    return fanhelper::eventsReply(history_.eventsBetween(end - query.seconds + 1, end));
}

void DaemonService::keepHistoryIn(const std::string& path) {
    historyPath_ = path;
    // A daemon killed while writing it left the temporary behind.
    (void)removeLeftoverTemporaries(path, {});
    const Result<std::optional<HistoryContent>, std::string> read =
        readHistoryFile(path, geteuid());
    if (!read) {
        printDiagnostic(history_messages::fileIgnored(read.error()));
    } else if (read.value()) {
        const int64_t oldest = wallSeconds() - kHistorySpan;
        for (const HistorySample& sample : read.value()->samples) {
            if (sample.time > oldest) {
                history_.add(sample);
            }
        }
        for (const HistoryEvent& event : read.value()->events) {
            if (event.time > oldest) {
                history_.record(event);
            }
        }
    }
    scheduleHistorySave();
}

void DaemonService::scheduleHistorySave() {
    loop_.at(now() + kHistorySaveInterval, [this] {
        if (!stopping_) {
            saveHistory();
            scheduleHistorySave();
        }
    });
}

void DaemonService::saveHistory() {
    if (historyPath_.empty()) {
        return;
    }
    constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
    const HistoryContent content{history_.samplesBetween(0, kAll), history_.eventsBetween(0, kAll)};
    if (Result<void, SystemError> written = writeHistoryFile(historyPath_, content); !written) {
        printDiagnostic(history_messages::fileNotSaved(written.error().text()));
    }
}

}  // namespace fanhelper
