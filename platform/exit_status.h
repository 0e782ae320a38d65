#pragma once

#include <cstdint>

namespace fanhelper {

/// Every status the process ends with, whichever role it plays. Scripts and
/// the companion app's installer tell outcomes apart by these numbers.
enum class ExitStatus : int32_t {
    success = 0,
    /// The daemon could not set up its socket.
    daemonSetupFailed = 1,
    /// `set` or `auto` found no fans, or no fan with the index `--fan` names.
    noFan = 2,
    /// The SMC could not be opened, or a fan command or an installation failed.
    failed = 3,
    /// The command needs an effective user id of 0.
    rootRequired = 4,
    /// At least one codec self-test case failed.
    selfTestFailed = 5,
    /// The arguments could not be used (the usage line, a bad percentage, uid,
    /// fan index or speed).
    usage = 64,
    /// No daemon answered the command line's request (sysexits'
    /// EX_UNAVAILABLE): none is installed or running, or it admits another
    /// user.
    unavailable = 69,
    /// The daemon could not make a pipe or a thread it needs (sysexits'
    /// EX_OSERR); it ends before it serves.
    osError = 71,
    /// The result could not be written to standard output (sysexits'
    /// EX_IOERR): it was closed, full, or failed.
    outputFailed = 74,
    /// The daemon stopped with a fan it held still not reading automatic
    /// after its hand-back's retries (sysexits' EX_TEMPFAIL): the record of
    /// held fans is kept, so the next start hands it back.
    handBackIncomplete = 75,
};

/// The number handed to exit().
constexpr int32_t exitCode(ExitStatus status) {
    return static_cast<int32_t>(status);
}

}  // namespace fanhelper
