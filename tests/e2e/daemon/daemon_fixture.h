#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {

/// The path of the built example client.
std::string clientBinary();

/// The real daemon binary serving a socket in its own temp dir. The
/// performance state file always lives in that dir too, so no test touches
/// the machine's /var/run.
class RunningDaemon {
  public:
    struct Options {
        /// Arguments after `--daemon --socket <dir>/s`.
        std::vector<std::string> arguments = {"--allowed-uid", "0"};
        /// Writes the built-in default machine to <dir>/machine and points
        /// TARNWICK_SMC_SIM at it.
        bool simulatedMachine = true;
        std::vector<std::string> env;
    };

    RunningDaemon() : RunningDaemon(Options{}) {}
    explicit RunningDaemon(const Options& options);

    const TempDir& dir() const { return dir_; }
    const std::string& socketPath() const { return socketPath_; }
    BackgroundProcess& process() { return *process_; }
    /// Sends `request` + "\n", half-closes and reads the reply to the end.
    std::string request(const std::string& request) const;

  private:
    TempDir dir_;
    std::string socketPath_;
    std::unique_ptr<BackgroundProcess> process_;
};

/// The modes and the Ftst of the status report of the machine at `machine`,
/// as "mode=0 mode=1 ftst=1\n"; targets a run wrote may stay.
std::string modesOf(const std::string& machine);

/// Writes `line` and a line feed into the simulator's power FIFO at `fifo`,
/// as the system's sleep and wake notices come.
void sendPowerNotice(const std::string& fifo, const std::string& line);

/// Calls `holds` every 100 ms until it is true, for at most `seconds` (real
/// time); whether it came true.
bool eventually(const std::function<bool()>& holds, double seconds);

/// Connects to `path`, or -1.
int connectTo(const std::string& path);

/// One raw exchange: writes `bytes` in a single send, half-closes when asked,
/// then reads to the end of the stream (each recv waits at most
/// `timeoutSeconds`). Send errors are ignored so that floods the daemon stops
/// reading still get their reply.
std::string roundTrip(const std::string& path, const std::string& bytes, bool halfClose = true,
                      int timeoutSeconds = 20);

}  // namespace fanhelper::testing
