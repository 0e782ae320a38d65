#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_descriptor.h"
#include "tests/e2e/daemon/idle_jump_clock.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
class DaemonService;
}

namespace fanhelper::testing {

/// The daemon's service in this process, with its own fan worker, over a
/// real socket, a machine file and the simulator's power FIFO, on the
/// idle-jump clock: what the real daemon decides over minutes of pauses,
/// looks and time limits happens in the same order in a fraction of a
/// second. Its log (the daemon's standard error) goes to a file of its own.
/// One per test, on the test's main thread.
class ClockedDaemon {
  public:
    struct Options {
        std::string machineText;
        /// 0: none.
        int thermalCeiling = 100;
        std::optional<double> thermalCalm;
    };
    explicit ClockedDaemon(const Options& options);
    /// On a machine of `machineText`, the guard as the daemon's default.
    explicit ClockedDaemon(const std::string& machineText)
        : ClockedDaemon(Options{machineText, 100, std::nullopt}) {}
    /// Stops the service (its hand-back on this clock too) and puts back the
    /// standard error and the clock.
    ~ClockedDaemon();
    ClockedDaemon(const ClockedDaemon&) = delete;
    ClockedDaemon& operator=(const ClockedDaemon&) = delete;

    IdleJumpClock& clock() { return clock_; }
    double now() { return clock_.now(); }
    const std::string& socketPath() const { return socketPath_; }
    const std::string& machine() const { return machine_; }

    /// Sends `request` + "\n", half-closes and reads the reply to the end.
    std::string request(const std::string& request);
    /// The machine's status report, read in this process (on this clock, as
    /// the daemon sees the machine: writes that show later show later).
    std::string status();
    /// Writes one line into the power FIFO.
    void notice(const std::string& line);
    /// Sends `bytes` on a connection of the test's.
    void send(int fd, const std::string& bytes);
    /// The next line of `fd` that begins with `prefix` (others are skipped),
    /// or "" when none comes within `seconds` of this clock.
    std::string nextLineStarting(int fd, std::string& pending, const std::string& prefix,
                                 double seconds);

    /// Asks the service to stop, as SIGTERM does.
    void stop();
    /// Waits until the service's run has ended, for at most `seconds`;
    /// whether it has.
    bool ended(double seconds);
    /// Whether the stop's hand-back returned every fan (the daemon's exit
    /// status 0, else 75); only once ended.
    bool returnedAll() const { return returnedAll_; }
    /// The record of the fans the daemon holds.
    std::string heldRecord() const;

    /// Lets `seconds` go by.
    void pass(double seconds) { clock_.pass(seconds); }
    /// Waits until `holds`, for at most `seconds` of this clock.
    bool eventually(const std::function<bool()>& holds, double seconds) {
        return clock_.waitUntil(holds, seconds);
    }
    /// Asks `request` every 0.1 s until its reply, without its line feed, is
    /// `expected`, for at most `seconds`; whether it came to be.
    bool replyIs(const std::string& request, const std::string& expected, double seconds);
    /// The same until the reply holds `part`.
    bool replyShows(const std::string& request, const std::string& part, double seconds);
    /// Waits until the status report holds `part`, for at most `seconds`.
    bool statusShows(const std::string& part, double seconds);
    /// Waits until the log holds `text`, for at most `seconds`.
    bool logs(const std::string& text, double seconds);
    std::string log() const;

  private:
    IdleJumpClock clock_;
    TempDir dir_;
    std::string socketPath_;
    std::string machine_;
    FileDescriptor log_;
    int savedError_ = -1;
    FileDescriptor listener_;
    std::unique_ptr<DaemonService> service_;
    std::thread serving_;
    std::atomic<bool> served_ = false;
    bool returnedAll_ = false;
};

}  // namespace fanhelper::testing
