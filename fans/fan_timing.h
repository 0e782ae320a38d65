#pragma once

namespace fanhelper::fan_timing {

// The waits, attempts and tolerances of the fan-control protocol, in seconds
// where they are times. They are what the SMC and the thermal manager need to
// let a mode or target change settle: none may be shortened, and no wait may
// be added beside them.

/// Pause after every failed try of writeWithRetry, the last one included.
inline constexpr double kRetryPause = 0.08;
/// Interval between two reads while waiting for a key to settle.
inline constexpr double kPollInterval = 0.15;

/// The mode switch of engaging manual mode and returning to automatic
/// (switchMode): one plain mode write, then the unlock key and a bounded loop
/// of mode writes.
inline constexpr double kPlainModeWait = 1.6;
/// A mode write the SMC accepted shows within this long or not at all: the
/// plain write's own wait, the longest the protocol gives a mode to take.
inline constexpr double kModeWriteShowsWithin = kPlainModeWait;
inline constexpr double kAfterUnlockPause = 3.0;
inline constexpr int kUnlockedModeAttempts = 30;
inline constexpr double kUnlockedModeWait = 0.75;
inline constexpr double kUnlockedAttemptPause = 0.15;

/// Unlock-write attempts when engaging manual mode and returning to automatic.
inline constexpr int kManualUnlockAttempts = 5;
inline constexpr int kAutoUnlockAttempts = 4;
/// Attempts to write 0 into Ftst when releasing it.
inline constexpr int kReleaseAttempts = 3;

/// Verified target write.
inline constexpr int kTargetWriteAttempts = 10;
inline constexpr double kTargetTolerance = 30;
inline constexpr double kTargetReadbackWait = 2.5;
/// Shown as the read-back value when the target cannot be read at all.
inline constexpr double kUnreadableTarget = -1;

/// After the command line's set: how long it waits for the measured speeds
/// to follow their targets, and how often it looks. Only a warning depends
/// on it; nothing is written meanwhile.
inline constexpr double kFollowingWait = 10;
inline constexpr double kFollowingPoll = 0.5;

/// Attempts per write when rolling modes back.
inline constexpr int kBestEffortAutoAttempts = 5;
/// How long a rollback waits in all for the modes it wrote to read
/// automatic: as long as a plain mode write is given to take.
inline constexpr double kRollbackWait = kPlainModeWait;

/// The hand-back (fans/hand_back.h): the pause before its first retry,
/// doubled each round up to the longest, and how long each caller retries.
inline constexpr double kHandBackFirstPause = 0.25;
inline constexpr double kHandBackLongestPause = 2;
inline constexpr double kCommandHandBackBudget = 10;
inline constexpr double kRollbackHandBackBudget = 4;
/// A sleep is answered within 20 s of its notice: the hand-back ends 2 s
/// before, leaving time for its account and the answer.
inline constexpr double kSleepHandBackBudget = 18;
/// launchd kills the daemon 90 s after its SIGTERM (ExitTimeOut): 80 s of
/// retries leave time to log, save the record and exit.
inline constexpr double kStopHandBackBudget = 80;
/// The longest a switch that goes on to the unlock takes when nothing
/// settles: the plain wait, the pause after the unlock and every unlocked
/// attempt with its wait and pause.
inline constexpr double kUnlockedSwitchTime =
    kPlainModeWait + kAfterUnlockPause +
    kUnlockedModeAttempts * (kUnlockedModeWait + kUnlockedAttemptPause);

}  // namespace fanhelper::fan_timing
