/*
 * Decides from pressure notices and temperature looks whether manual fan settings must yield,
 * using two latches that engage and let go independently. pressureIs() drives the thermal latch
 * and looked() the ceiling one; each notes when calm or cool began, and tick() measures from that
 * start to release the latch. No clock is read here: the times passed in must share one clock, and
 * a wait ends only when a later call brings the time. The free functions translate between events,
 * words, sensor keys and the guard's values.
 */
#include "daemon/thermal_guard.h"

#include <array>
#include <utility>

namespace fanhelper {

namespace {

constexpr std::array<std::pair<ThermalPressure, std::string_view>, 6> kPressureNames{{
    {ThermalPressure::unknown, "unknown"},
    {ThermalPressure::nominal, "nominal"},
    {ThermalPressure::moderate, "moderate"},
    {ThermalPressure::heavy, "heavy"},
    {ThermalPressure::trapping, "trapping"},
    {ThermalPressure::sleeping, "sleeping"},
}};

bool isCalm(ThermalPressure level) {
    return level == ThermalPressure::nominal || level == ThermalPressure::moderate;
}

bool isHeavy(ThermalPressure level) {
    // Relies on the enum's rising order; unknown comes first, so it is not heavy, and isCalm()
    // leaves it out too.
    return level >= ThermalPressure::heavy;
}

}  // namespace

std::string_view pressureName(ThermalPressure level) {
    for (const auto& [value, name] : kPressureNames) {
        if (value == level) {
            return name;
        }
    }
    return "unknown";
}

std::optional<ThermalPressure> pressureNamed(std::string_view word) {
    for (const auto& [value, name] : kPressureNames) {
        if (value != ThermalPressure::unknown && name == word) {
            return value;
        }
    }
    return std::nullopt;
}

ThermalPressure pressureOf(PowerEvent event) {
    switch (event) {
        case PowerEvent::pressureNominal:
            return ThermalPressure::nominal;
        case PowerEvent::pressureModerate:
            return ThermalPressure::moderate;
        case PowerEvent::pressureHeavy:
            return ThermalPressure::heavy;
        case PowerEvent::pressureTrapping:
            return ThermalPressure::trapping;
        case PowerEvent::pressureSleeping:
            return ThermalPressure::sleeping;
        case PowerEvent::willSleep:
        case PowerEvent::hasWoken:
        case PowerEvent::onAcPower:
        case PowerEvent::onBatteryPower:
            break;
    }
    return ThermalPressure::unknown;
}

std::string_view guardName(GuardKind kind) {
    switch (kind) {
        case GuardKind::thermal:
            return "thermal";
        case GuardKind::ceiling:
            return "ceiling";
        case GuardKind::none:
            break;
    }
    return "none";
}

bool isCpuOrGpuSensor(std::string_view key) {
    for (std::string_view prefix : {"Tp", "Te", "TC", "Tg", "TG"}) {
        // The key must be longer than the prefix, so a bare "Tp" does not match.
        if (key.size() > prefix.size() && key.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

std::optional<double> hottestCpuOrGpu(const std::vector<SensorReading>& readings) {
    std::optional<double> hottest;
    for (const SensorReading& reading : readings) {
        if (isCpuOrGpuSensor(reading.key) && reading.celsius &&
            (!hottest || *reading.celsius > *hottest)) {
            hottest = reading.celsius;
        }
    }
    return hottest;
}

void ThermalGuard::pressureIs(ThermalPressure level, double now) {
    pressure_ = level;
    if (isHeavy(level)) {
        thermal_ = true;
        calmSince_.reset();
    } else if (thermal_ && isCalm(level)) {
        // Only the first calm notice sets the start, so moderate after nominal does not restart
        // the wait.
        if (!calmSince_) {
            calmSince_ = now;
        }
    } else {
        // An unknown level while the latch holds lands here: the latch stays, but the calm wait
        // starts over.
        calmSince_.reset();
    }
    tick(now);
}

void ThermalGuard::looked(std::optional<double> hottest, double now) {
    hottest_ = hottest;
    if (rules_.ceiling <= 0) {
        hotInARow_ = 0;
        ceiling_ = false;
        coolSince_.reset();
        return;
    }
    // A cooler look or a missing reading breaks the run: with the default rules, looks of 101,
    // 100, nothing, 100 count 1, 2, 0, 1 and do not engage.
    hotInARow_ = hottest && *hottest >= rules_.ceiling ? hotInARow_ + 1 : 0;
    if (hotInARow_ >= rules_.hotLooks) {
        ceiling_ = true;
        coolSince_.reset();
    } else if (ceiling_ && hottest && *hottest <= rules_.ceiling - rules_.coolMargin) {
        if (!coolSince_) {
            coolSince_ = now;
        }
    } else {
        // An engaged ceiling stays through readings between the two limits, but the cool wait
        // starts over: with ceiling 100 and margin 10, 90 is cool and 95 is not.
        coolSince_.reset();
    }
    tick(now);
}

void ThermalGuard::tick(double now) {
    // With calmFor at 60, calm since 10 lets go at the first tick at 70 or later.
    if (thermal_ && calmSince_ && now - *calmSince_ >= rules_.calmFor) {
        thermal_ = false;
        calmSince_.reset();
    }
    if (ceiling_ && coolSince_ && now - *coolSince_ >= rules_.calmFor) {
        ceiling_ = false;
        coolSince_.reset();
    }
}

GuardKind ThermalGuard::kind() const {
    if (thermal_) {
        return GuardKind::thermal;
    }
    return ceiling_ ? GuardKind::ceiling : GuardKind::none;
}

}  // namespace fanhelper
