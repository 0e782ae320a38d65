#pragma once

namespace fanhelper::fan_modes {

/// The values of a fan's mode key, and how far a read may lie from them and
/// still count.
inline constexpr double kManualMode = 1;
inline constexpr double kAutomaticMode = 0;
inline constexpr double kModeTolerance = 0.5;
/// The unlock key counts as held above this value.
inline constexpr double kUnlockHeldAbove = 0.5;

}  // namespace fanhelper::fan_modes
