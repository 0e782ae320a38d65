#pragma once

#include <optional>
#include <string>
#include <vector>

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

/// readMode with the reason when there is no mode: the read's error, or
/// badData when the value does not decode (or is no mask on the bitmask route).
Result<double, SMCError> readModeOutcome(SMC& smc, const Fan& fan);

/// Writes `mode` into the fan's mode key. On the bitmask route, reads FS!
/// and writes it back with the fan's bit set for manual (a mode within 0.5 of
/// 1) and cleared for anything else, every other bit as read; a failed read
/// is the write's failure and nothing is written.
Result<void, SMCError> writeMode(SMC& smc, const Fan& fan, double mode);

/// `fans` in groups of the fans whose modes one write sets, in the order of
/// each group's first fan: a fan with its own mode key alone, and together
/// every fan that one FS! mask forces.
std::vector<std::vector<Fan>> groupsByModeKey(const std::vector<Fan>& fans);

/// writeMode for every fan of `group` (one group of groupsByModeKey) in a
/// single write. On the bitmask route FS! is read once and written back with
/// all their bits set or cleared together: a mask that shows writes late
/// would give each write of its own the old mask to start from, and the last
/// would undo the others.
Result<void, SMCError> writeModes(SMC& smc, const std::vector<Fan>& group, double mode);

/// The mode key's name as the status text shows it: trailing blanks left
/// out, so that "FS! " does not put two blanks between fields.
std::string modeKeyText(const Fan& fan);

}  // namespace fanhelper
