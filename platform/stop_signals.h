#pragma once

namespace fanhelper {

/// Undoes what a parent may have left in force across exec: unblocks every
/// signal and gives SIGINT, SIGTERM, SIGHUP, SIGCHLD and SIGPIPE their default
/// action. A blocked SIGTERM would leave only SIGKILL to stop the process, and
/// an ignored SIGCHLD makes waitpid fail for a child that exited normally.
void resetInheritedSignals();

/// Unblocks SIGINT, SIGTERM and SIGHUP, which a parent may have left blocked
/// across exec, and leaves their actions as they are: a blocked SIGINT would
/// make Ctrl-C do nothing, while an ignored one is the parent's choice (nohup).
void unblockStopSignals();

/// Which stop signals catchStopSignals takes over.
enum class StopSignals {
    /// All of SIGINT, SIGTERM and SIGHUP (the daemon, whose parent is launchd).
    all,
    /// Those not ignored on entry: a parent that ignores one (nohup, a
    /// shell's background job) means the process to outlive it.
    notIgnored,
};

/// Turns the first SIGINT, SIGTERM or SIGHUP into a stop request that the
/// running work notices at its next step (stopSignal()); a second one ends
/// the process at once by that signal. Also opens the wake descriptor, and
/// then unblocks the stop signals (unblockStopSignals), so that one a parent
/// left blocked, or one that came while it was, reaches the handler: only
/// the commands that stop at a signal pay for it.
void catchStopSignals(StopSignals which);

/// The signal of the first stop request, or 0 while there is none. Safe to
/// read at any time; set only by a caught signal or requestStop().
int stopSignal();

/// Records a stop request as the handler of `signal` does (async-signal-safe).
void requestStop(int signal);

/// Forgets a stop request, so that a test can make another.
void clearStopRequest();

/// A descriptor that turns readable once a stop is requested, for a loop
/// that waits in poll(); -1 before catchStopSignals(). The byte stays unread.
int stopWakeDescriptor();

/// Ends the process by `signal` with its default action, so that the parent
/// sees the signal it sent.
[[noreturn]] void endBySignal(int signal);

}  // namespace fanhelper
