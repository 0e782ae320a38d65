#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fans/sensors.h"
#include "platform/power_events.h"

namespace fanhelper {

/// The system's thermal pressure, in rising order; `unknown` when there is no
/// source to ask.
enum class ThermalPressure { unknown, nominal, moderate, heavy, trapping, sleeping };

/// The level's word ("nominal", ..., "unknown").
std::string_view pressureName(ThermalPressure level);
/// The level named by `word` (one of the five levels); nothing otherwise.
std::optional<ThermalPressure> pressureNamed(std::string_view word);

/// The level a pressure notice tells of (unknown for a sleep or wake).
ThermalPressure pressureOf(PowerEvent event);

/// What holds the daemon's manual settings off the fans.
enum class GuardKind { none, thermal, ceiling };
std::string_view guardName(GuardKind kind);

/// Whether `key` is a CPU or GPU temperature (Tp*, Te*, TC*, Tg*, TG*).
bool isCpuOrGpuSensor(std::string_view key);
/// The hottest CPU or GPU reading of `readings`; nothing when none is one.
std::optional<double> hottestCpuOrGpu(const std::vector<SensorReading>& readings);

/// The guard's timings and ceiling.
struct ThermalGuardRules {
    /// The ceiling in °C; 0: no ceiling.
    double ceiling = 100;
    /// Consecutive looks at or above the ceiling that engage it.
    int hotLooks = 3;
    /// How far below the ceiling counts as cool again.
    double coolMargin = 10;
    /// How long calm pressure or a cool reading must last to let go, in s.
    double calmFor = 60;
};

/// The guard over the daemon's manual settings, on the loop thread: heavy
/// pressure or worse engages `thermal`, a ceiling reached at `hotLooks`
/// looks in a row engages `ceiling`; each lets go once it has been calm
/// (nominal or moderate pressure; a reading `coolMargin` below the ceiling)
/// for `calmFor` seconds. Both may hold at once; `kind()` names thermal
/// first. Plain data on the times it is given.
class ThermalGuard {
  public:
    explicit ThermalGuard(ThermalGuardRules rules = {}) : rules_(rules) {}

    /// The system told of pressure `level` at `now`.
    void pressureIs(ThermalPressure level, double now);
    /// One look at `now` found `hottest` (nothing: no CPU or GPU sensor read,
    /// which never engages the ceiling, nor counts as cool while it holds).
    void looked(std::optional<double> hottest, double now);
    /// Lets go of what has been calm long enough by `now`.
    void tick(double now);

    GuardKind kind() const;
    bool engaged() const { return kind() != GuardKind::none; }
    ThermalPressure pressure() const { return pressure_; }
    std::optional<double> hottest() const { return hottest_; }
    const ThermalGuardRules& rules() const { return rules_; }

  private:
    ThermalGuardRules rules_;
    ThermalPressure pressure_ = ThermalPressure::unknown;
    bool thermal_ = false;
    std::optional<double> calmSince_;
    std::optional<double> hottest_;
    int hotInARow_ = 0;
    bool ceiling_ = false;
    std::optional<double> coolSince_;
};

}  // namespace fanhelper
