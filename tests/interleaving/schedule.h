#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fanhelper::interleaving {

/// One thing that happens to the daemon at a moment of a schedule, as a line
/// of words (the verbs are in world.cpp):
///   request <line>            a one-shot client sends <line>
///   open <s> / send <s> <line> / close <s> / die <s>
///                             session <s> opens, sends a line, closes, or
///                             dies with half a line sent
///   sleep / wake              the machine's power notices
///   takeback <fan>            another process sets the fan automatic
///   elsewhere <fan> <rpm>     another process writes the fan's target
///   fault <key> <read|write|delay> <value> <seconds>
///                             the key's read or write result, or the delay
///                             of its writes, for a while
///   temperature <key> <celsius>
///   stop                      SIGTERM
struct Event {
    double at = 0;  // seconds after the schedule begins
    std::string what;
};

struct Schedule {
    std::string name;
    /// default, intel, slow (delays on fan 1's mode and target) or refuses.
    std::string machine = "default";
    std::vector<Event> events;
    /// Quiet after the last event before the fans are judged.
    double settle = 60;

    /// The machine and one event a line.
    std::string text() const;
};

/// The schedule seed `seed` draws: a machine, then some twenty events over
/// a minute.
Schedule randomSchedule(uint64_t seed);

/// The crossings and failed writes that once broke a promise, one schedule
/// each.
std::vector<Schedule> fixedSchedules();

}  // namespace fanhelper::interleaving
