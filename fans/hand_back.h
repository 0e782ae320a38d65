#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fans/fan.h"
#include "fans/mode_writes.h"
#include "smc/smc.h"

namespace fanhelper {

// The one way fans go back to automatic control: AUTO and AUTOFAN, a set's
// rollback, and the daemon's own returns (its stop, a sleep, a session's end,
// a curve's fail-safe, the give-up after take-backs). Every fan it covers is
// tried even when another fails; what failed is tried again after a short
// pause until its mode reads automatic or system (3) at a time no manual
// write of it can still show, or the caller's deadline passes; Ftst is released only once no fan of
// the machine reads manual, and tried again with the same pauses until it reads clear; and the
// outcome says which fans came back and which did not, and whether Ftst was
// left held.

/// How a hand-back may return a fan.
enum class HandBackRoute {
    /// A plain mode write, then the unlock (Ftst) where the write does not
    /// take, as AUTO always has.
    withUnlock,
    /// Plain mode writes alone, each fan group written once per round and its
    /// wait cut at the deadline: before the machine sleeps, which must not
    /// wait for an unlock and its thirty attempts.
    plainOnly,
};

/// What a caller asks of a hand-back. Its rules are the same for all; the
/// route, the deadline and the release of Ftst are the caller's.
struct HandBackPlan {
    HandBackRoute route = HandBackRoute::withUnlock;
    /// On the clock seam: no attempt begins after it, and a plain attempt's
    /// wait ends there.
    double deadline = 0;
    /// Whether Ftst may be released once no fan of the machine reads manual
    /// (nothing else the caller holds needs it).
    bool mayReleaseUnlock = true;
    /// The mode writes the caller made before (a set's, for its rollback):
    /// a fan whose manual write may still show counts as back only once it
    /// reads automatic after that write could have shown, or after a write
    /// of 0 of the hand-back's own took its place.
    ModeWrites earlier{};
};

/// AUTO, AUTOFAN, a session's end, a curve's fail-safe, the give-up: 10 s of
/// retries from `start` (the first attempt of each fan always runs in full).
HandBackPlan commandHandBack(double start);
/// A set's rollback: plain writes for 4 s from `start` (the set held the
/// unlock while it engaged, so a plain write takes).
HandBackPlan rollbackHandBack(double start);
/// A fan an earlier hand-back could not return, tried again: plain writes
/// for 4 s from `start` (Ftst is still held while a fan reads manual).
HandBackPlan retryHandBack(double start);
/// Before a sleep: plain writes, done within 20 s of the notice at `notice`.
HandBackPlan sleepHandBack(double notice);
/// The daemon's stop: retries until 80 s after the stop request at
/// `requested`, within launchd's ExitTimeOut.
HandBackPlan stopHandBack(double requested);

/// A fan whose mode did not read automatic or system when the hand-back
/// gave up.
struct FanNotReturned {
    int fan = 0;
    /// Its first attempt's failure, as AUTOFAN answers it
    /// ("auto_write_failed fan=1 detail=smc_result_0x85").
    std::string failure;
    /// That failure in one word, for a reply's or a log line's field.
    std::string reason;

    bool operator==(const FanNotReturned&) const = default;
};

/// What a hand-back did.
struct HandBackResult {
    /// The fans whose mode reads automatic or system, in the order given.
    std::vector<int> returned;
    /// The others, in the order given.
    std::vector<FanNotReturned> notReturned;
    /// Ftst was released (or found clear) at the end.
    bool unlockReleased = false;
    /// An attempt went on to the unlock: Ftst was written.
    bool unlockWritten = false;
    /// Every fan was back and Ftst was to go, but it still read held at the
    /// deadline: why its last release failed, in one word.
    std::optional<std::string> unlockLeftHeld;
    /// The plan's earlier writes with the hand-back's own accepted ones: a
    /// write of 0 to a fan it could not return may still show after it.
    ModeWrites writes{};

    bool complete() const { return notReturned.empty(); }
    /// The indices of notReturned joined by commas ("0,1").
    std::string notReturnedList() const;
};

/// Returns `fans` (each once, in order) to automatic control under `plan`;
/// `machineFans` are all the machine's fans, which decide whether Ftst may
/// go. Never throws for the fans' sake: every failure is in the result.
HandBackResult handBack(SMC& smc, const std::vector<Fan>& machineFans, const std::vector<Fan>& fans,
                        const HandBackPlan& plan);

// The rules of the retries, as plain functions.

/// The pause before retry round `round` (1 for the first retry): 0.25 s,
/// doubled each round, at most 2 s.
double handBackRetryPause(int round);

/// Whether an attempt that begins `timeLeft` seconds before the deadline
/// may go on to the unlock: on the route withUnlock, a fan's first attempt
/// always (as AUTO always did), a later one only while a whole unlocked
/// switch still fits before the deadline.
bool handBackMayUnlock(HandBackRoute route, bool firstAttempt, double timeLeft);

/// Whether a failed mode write of `kind` is worth trying again: a missing
/// key or a missing privilege does not come back by waiting.
bool handBackWorthRetrying(SMCError::Kind kind);

/// The one-word reason of a failure text: its "detail=" field when it has
/// one, its first word otherwise.
std::string handBackReason(const std::string& failure);

}  // namespace fanhelper
