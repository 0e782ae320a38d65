#pragma once

#include <functional>
#include <string>

#include "fans/fan.h"
#include "fans/mode_writes.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

/// How one fan is driven into a mode: the value to write, which readings
/// count as having reached it, how often to try the unlock write, and the
/// failure texts of each step.
struct ModeSwitch {
    double mode;
    bool (*reached)(double reading);
    int unlockAttempts;
    /// The failure when the plain write is refused for lack of privilege;
    /// nullptr to go on to the unlock as after any other refusal.
    const char* notPrivilegedFailure;
    /// The plain write failed or did not settle and there is no usable unlock
    /// key; `detail` describes the plain write ("ok" when it succeeded).
    std::string (*plainWriteFailed)(const Fan& fan, const std::string& detail);
    /// The unlock write failed; `detail` describes its error.
    std::string (*unlockFailed)(const Fan& fan, const std::string& detail);
    /// No mode write settled while unlocked; `detail` describes the last one.
    std::string (*rejected)(const Fan& fan, const std::string& detail);
    /// Whether a stop request ends the switch between its steps (throwing
    /// SetInterrupted). Only engaging manual mode stops: a return to
    /// automatic is what a stop wants done.
    bool stopsOnRequest;
};

enum class ModeSwitched { byPlainWrite, afterUnlock };

/// Writes `how.mode` into the fan's mode key once and waits up to 1.6 s for
/// it to read as `how.reached` accepts. When it does not take, sets Ftst (unlockAttempts
/// tries), pauses 3 s, then makes up to 30 attempts of one write and a 0.75 s
/// wait, pausing 0.15 s after each unsuccessful one. Ftst is left set once
/// written, whatever the outcome: releasing it is the caller's decision.
/// `beforeUnlock`, when set, is called once just before the unlock is tried.
/// Every mode write the SMC accepts joins `writes`, whatever the outcome:
/// one that did not show in its wait may still show.
Result<ModeSwitched, FanFailure> switchMode(SMC& smc, const Fan& fan, const ModeSwitch& how,
                                            ModeWrites& writes,
                                            const std::function<void()>& beforeUnlock = {});

/// The unlock path of switchMode alone, for a fan whose plain write is known
/// not to hold: without a usable Ftst it fails with `how.plainWriteFailed`
/// and `plainDetail`; otherwise it sets Ftst, pauses and makes the unlocked
/// attempts. Success is always ModeSwitched::afterUnlock.
Result<ModeSwitched, FanFailure> switchModeByUnlock(SMC& smc, const Fan& fan, const ModeSwitch& how,
                                                    const std::string& plainDetail,
                                                    ModeWrites& writes,
                                                    const std::function<void()>& beforeUnlock = {});

}  // namespace fanhelper
