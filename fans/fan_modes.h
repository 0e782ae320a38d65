#pragma once

#include <cmath>

namespace fanhelper::fan_modes {

/// The values of a fan's mode key, and how far a read may lie from them and
/// still count.
inline constexpr double kManualMode = 1;
inline constexpr double kAutomaticMode = 0;
/// Only ever read, never written: the mode in which the thermal manager of
/// newer Apple silicon holds a fan under its own control.
inline constexpr double kSystemMode = 3;
inline constexpr double kModeTolerance = 0.5;
/// The unlock key counts as held above this value.
inline constexpr double kUnlockHeldAbove = 0.5;

// How the waits of the mode switch judge a reading: the bound itself counts.
inline bool isNear(double reading, double mode) {
    return std::fabs(reading - mode) <= kModeTolerance;
}
/// Manual: within 0.5 of 1.
inline bool isManualMode(double reading) {
    return isNear(reading, kManualMode);
}
/// Held by the system: within 0.5 of 3.
inline bool isSystemMode(double reading) {
    return isNear(reading, kSystemMode);
}
/// Automatic: within 0.5 of 0, or held by the system.
inline bool isAutomaticMode(double reading) {
    return isNear(reading, kAutomaticMode) || isSystemMode(reading);
}

}  // namespace fanhelper::fan_modes
