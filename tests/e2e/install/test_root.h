#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"

namespace fanhelper::testing {

/// A throw-away root file system for running the installer with its real,
/// fixed paths. A child process enters a private mount namespace and a new
/// PID namespace, mounts a tmpfs as the new root with an overlay over /usr
/// (so stand-ins can be put in /usr/bin without touching the machine's),
/// links bin, sbin, lib and lib64 into it, mounts /dev, an overlay over /etc and a
/// /proc of its own, makes /tmp, /var/run, /var/log and
/// /Library/LaunchDaemons, copies the built binary to kBinary, places the
/// launchctl and pmset stand-ins, and chroots. It then stays as the PID
/// namespace's init and runs the commands the test sends it.
///
/// When the object goes away that init is killed, which makes the kernel kill
/// every process left in the namespace (daemons included); the tmpfs and the
/// overlay vanish with the namespace.
class TestRoot {
  public:
    /// Where the built binary sits inside the root.
    static constexpr const char* kBinary = "/build/tarnwick-fanhelper";

    /// What /bin/launchctl is in the root: the stand-in, or what a machine
    /// without launchd (Linux) may have there.
    enum class Launchctl { standIn, absent, notExecutable, directory };

    /// Why the root cannot be built here (not root), or nothing when it can.
    static std::optional<std::string> unavailableReason();

    explicit TestRoot(Launchctl launchctl = Launchctl::standIn);
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    /// The host path of `insidePath`, for reading and writing files and for
    /// connecting to sockets in the root from the test process.
    std::string hostPath(const std::string& insidePath) const;

    /// Runs `argv` (argv[0] is the program's path inside the root) to its end
    /// with a minimal environment (PATH) plus `options.env`; honours
    /// options.uid, stdinText and timeoutSeconds.
    ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

    /// Starts `argv` in the background with its output discarded; returns its
    /// process id inside the root's PID namespace.
    pid_t start(const std::vector<std::string>& argv, const ProcessOptions& options = {});

    /// Writes a file inside the root (parent directories created).
    void write(const std::string& insidePath, const std::string& contents, mode_t mode = 0644);
    /// The contents of a file inside the root, or "" when it cannot be read.
    std::string read(const std::string& insidePath) const;
    bool exists(const std::string& insidePath) const;

  private:
    pid_t holder_ = -1;  // the forked process that created the namespaces
    pid_t init_ = -1;    // the namespace's init, as the host sees it
    int control_ = -1;
};

}  // namespace fanhelper::testing
