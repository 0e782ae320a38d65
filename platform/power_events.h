#pragma once

#include <memory>
#include <vector>

namespace fanhelper {

/// A notice of the machine's power state.
enum class PowerEvent {
    /// The machine is about to sleep; it waits for allowSleep() (or a
    /// timeout of the system's) before it does.
    willSleep,
    /// The machine has woken and its hardware is up again.
    hasWoken,
    /// The system's thermal pressure is now at this level.
    pressureNominal,
    pressureModerate,
    pressureHeavy,
    pressureTrapping,
    pressureSleeping,
    /// The machine now draws its power from an adapter, or from its battery.
    onAcPower,
    onBatteryPower,
};

/// Where the daemon hears of sleep and wake: a descriptor its loop polls,
/// the notices that came, and the answer to a sleep notice.
class PowerEvents {
  public:
    virtual ~PowerEvents() = default;
    /// Polls readable when a notice has come.
    virtual int descriptor() const = 0;
    /// The notices that came since the last call, oldest first.
    virtual std::vector<PowerEvent> take() = 0;
    /// The fans are back where the system wants them: the machine may sleep.
    virtual void allowSleep() = 0;
};

/// The platform's notices: IOKit's root power domain, notify(3)'s thermal
/// pressure and IOKit's power source (told once at the start, then at each
/// change) on macOS; nothing elsewhere (no pressure or source is known), or
/// when they cannot be had.
std::unique_ptr<PowerEvents> platformPowerEvents();

}  // namespace fanhelper
