#pragma once

#include <optional>

#include "fans/fan.h"

namespace fanhelper {

/// A set stopped by a stop request (a signal) between two of its steps. Its
/// message is "interrupted". The rollback needs more than a failure does: the
/// fan whose engagement was under way has had its mode written and goes back
/// too, and Ftst is released when that engagement set it.
struct SetInterrupted : FanFailure {
    /// The fan under engagement, once its mode key has been written.
    std::optional<Fan> engaging;
    /// Whether that engagement wrote Ftst.
    bool unlockWritten = false;
};

/// The one place where setting fan power hears of a stop request: called
/// between the steps of engaging manual mode and writing a target, it throws
/// SetInterrupted when one is pending. A return to automatic never calls it,
/// so it finishes its work whatever arrives.
void stopPointOfSet(const Fan* engaging = nullptr, bool unlockWritten = false);

}  // namespace fanhelper
