#include "daemon/server/server_messages.h"
#include "daemon/service/daemon_service.h"
#include "fans/discovery.h"
#include "fans/hand_back.h"
#include "platform/clock.h"
#include "platform/print_error.h"
#include "platform/text.h"

namespace fanhelper {

void DaemonService::setThermalGuard(int ceiling, std::optional<double> calmFor) {
    ThermalGuardRules rules = guard_.rules();
    rules.ceiling = ceiling;
    rules.calmFor = calmFor.value_or(rules.calmFor);
    guard_ = ThermalGuard(rules);
}

std::string DaemonService::guardReply() const {
    return server_messages::guardReply(guardName(guard_.kind()), pressureName(guard_.pressure()),
                                       guard_.hottest(), static_cast<int>(guard_.rules().ceiling));
}

// At each look: the hottest CPU or GPU sensor of the keys the daemon knows,
// and whether the guard lets go. A sensor list that cannot be read is no
// reading, which engages nothing.
void DaemonService::lookAtTemperatures() {
    const GuardKind before = guard_.kind();
    std::optional<double> hottest;
    if (guard_.rules().ceiling > 0) {
        if (std::shared_ptr<SMC> smc = keptSmc_.connection()) {
            if (auto readings = sensorKeys_.readings(*smc)) {
                hottest = hottestCpuOrGpu(readings.value());
                keepTemperatures(readings.value());
            }
        }
    }
    guard_.looked(hottest, now());
    guardMayHaveChanged(before);
}

void DaemonService::guardMayHaveChanged(GuardKind before) {
    const GuardKind after = guard_.kind();
    if (before == GuardKind::none && after != GuardKind::none) {
        guardEngagedAs_ = after;
        guardEngaged();
    } else if (before != GuardKind::none && after == GuardKind::none) {
        guardLifted();
    }
}

std::string DaemonService::guardLine(bool returned, size_t fans) const {
    if (guardEngagedAs_ == GuardKind::ceiling) {
        const std::string hottest =
            guard_.hottest() ? shortestDecimal(std::round(*guard_.hottest() * 10) / 10) : "none";
        const int ceiling = static_cast<int>(guard_.rules().ceiling);
        return returned ? server_messages::ceilingReturned(ceiling, hottest, fans)
                        : server_messages::ceilingReapplied(ceiling, hottest, fans);
    }
    const std::string_view pressure = pressureName(guard_.pressure());
    return returned ? server_messages::thermalReturned(pressure, fans)
                    : server_messages::thermalReapplied(pressure, fans);
}

// Every held fan below full speed goes back to the system at once, its
// setting kept for when the guard lets go. A curve's fan waits too: its
// ticks judge nothing while the guard holds.
void DaemonService::guardEngaged() {
    const std::vector<int> fans = controller_.guard();
    if (stopping_ || fans.empty()) {
        printDiagnostic(guardLine(/*returned=*/true, 0));
        recordEvent(history_events::guardOn(guardName(guardEngagedAs_), 0));
        return;
    }
    handBackGuarded(fans);
}

// A fan a job left manual below full speed while the guard holds (a set that
// was running as it engaged) goes back as well.
void DaemonService::guardNewlyHeld() {
    const std::vector<int> fans = controller_.guard();
    if (!stopping_ && !fans.empty()) {
        handBackGuarded(fans);
    }
}

void DaemonService::handBackGuarded(const std::vector<int>& fans) {
    for (int fan : fans) {
        if (auto it = curves_.find(fan); it != curves_.end()) {
            fanLeftToSystem(it->second);
        }
    }
    FanJob handBack;
    handBack.origin = JobOrigin::guarded;
    handBack.command.kind = FanCommand::Kind::returnFans;
    handBack.command.released.insert(fans.begin(), fans.end());
    handBack.command.handBackPlan = commandHandBack(now());
    if (std::shared_ptr<SMC> smc = openSmc_ ? openSmc_() : nullptr) {
        handBack.command.fans = discoverFans(*smc);
    }
    for (int fan : fans) {
        if (!findFan(handBack.command.fans, fan)) {
            handBack.command.fans.push_back(controller_.held().at(fan).fan);
        }
    }
    controller_.enqueue(std::move(handBack), /*first=*/true);
    startNextFanJob();
}

// The kept settings are an intent: what is held when it runs is applied (a
// command since then wins). While the machine sleeps the wake applies them.
void DaemonService::guardLifted() {
    const std::vector<int> fans = controller_.unguard();
    std::vector<int> reapply;
    for (int fan : fans) {
        if (!controller_.held().at(fan).curve) {
            reapply.push_back(fan);  // a curve engages its fan at its next tick
        }
    }
    if (stopping_ || powerState_.withSystem() || reapply.empty()) {
        printDiagnostic(guardLine(/*returned=*/false, 0));
        recordEvent(history_events::guardOff(0));
        return;
    }
    FanJob job = FanController::reapply(reapply, JobOrigin::guardLifted);
    job.sleep = powerState_.lastSleep();
    controller_.enqueue(std::move(job));
    startNextFanJob();
}

void DaemonService::guardJobEnded(const FanJob& job, const FanJobOutcome& outcome) {
    if (job.origin == JobOrigin::guarded) {
        printDiagnostic(guardLine(/*returned=*/true, outcome.released.size()));
        recordEvent(history_events::guardOn(guardName(guardEngagedAs_), outcome.released.size()));
    } else if (job.origin == JobOrigin::guardLifted) {
        printDiagnostic(guardLine(/*returned=*/false, outcome.engaged.size()));
        recordEvent(history_events::guardOff(outcome.engaged.size()));
    }
}

}  // namespace fanhelper
