#pragma once

#include <optional>
#include <string>

#include "fans/fan.h"
#include "platform/result.h"
#include "smc/smc.h"

namespace fanhelper {

// How one fan's mode is read and written, whichever route its machine takes
// (ModeRoute). Everything that reads, writes or shows a fan's mode goes
// through here, so the rest of fan control does not know the routes apart.

/// The fan's mode as a number: its mode key as read, or, on the bitmask
/// route, 1 while its bit of FS! is set and 0 while it is clear. Nothing when
/// the key cannot be read or decoded.
std::optional<double> readMode(SMC& smc, const Fan& fan);

/// Writes `mode` into the fan's mode key. On the bitmask route, reads FS!
/// and writes it back with the fan's bit set for manual (a mode within 0.5 of
/// 1) and cleared for anything else, every other bit as read; a failed read
/// is the write's failure and nothing is written.
Result<void, SMCError> writeMode(SMC& smc, const Fan& fan, double mode);

/// The mode key's name as the status text shows it: trailing blanks left
/// out, so that "FS! " does not put two blanks between fields.
std::string modeKeyText(const Fan& fan);

}  // namespace fanhelper
