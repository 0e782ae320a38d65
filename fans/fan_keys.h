#pragma once

namespace fanhelper::fan_keys {

// The SMC keys that are not one fan's own.

/// Unlocks the mode keys on machines whose thermal manager otherwise ignores
/// a write to them; held while it reads above fan_modes::kUnlockHeldAbove.
inline constexpr const char* kUnlockKey = "Ftst";
/// The number of fans the SMC reports.
inline constexpr const char* kFanCountKey = "FNum";
/// On Intel Macs without mode keys, a ui16 whose bit n forces fan n to manual.
/// The fourth character is a blank.
inline constexpr const char* kForceBitmaskKey = "FS! ";

}  // namespace fanhelper::fan_keys
