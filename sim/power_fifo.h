#pragma once

#include <memory>
#include <string>

#include "platform/power_events.h"
#include "platform/result.h"

namespace fanhelper {

/// The simulator's sleep and wake notices: a FIFO, made (mode 0600) when the
/// path names nothing, held open for reading and writing so that a writer
/// closing it is no end. Each line "sleep" is a sleep notice, "wake" a wake
/// notice, "thermal <level>" (nominal, moderate, heavy, trapping or
/// sleeping) a thermal pressure notice; other lines are ignored. Allowing a sleep writes nothing
/// back. The error says why the path cannot serve (a one-line diagnostic).
Result<std::unique_ptr<PowerEvents>, std::string> openPowerFifo(const std::string& path);

}  // namespace fanhelper
