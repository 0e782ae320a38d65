#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <optional>
#include <string>
#include <vector>

namespace fanhelper::testing {

/// The path of the built tarnwick-fanhelper.
std::string helperBinary();
/// The repository's source directory.
std::string sourceDir();

/// The user id tests switch to when they need a normal user ("nobody").
inline constexpr uid_t kNormalUid = 65534;
inline constexpr gid_t kNormalGid = 65534;

struct ProcessOptions {
    /// "NAME=value" entries set on top of the inherited environment. Every
    /// TARNWICK_* variable of the test's own environment is removed first.
    std::vector<std::string> env;
    /// Runs the child under this user (and kNormalGid) when set; needs root.
    std::optional<uid_t> uid;
    std::string stdinText;
    std::string workingDirectory;  // empty: inherit
    double timeoutSeconds = 120;   // the child is killed after this
};

struct ProcessResult {
    int exitStatus = -1;  // -1 when killed by a signal
    int signal = 0;       // the signal that ended it, 0 otherwise
    bool timedOut = false;
    std::string out;
    std::string err;
};

/// Applies "NAME=value" `entries` to `env`, each replacing an entry of the
/// same NAME.
void overrideEnvironment(std::vector<std::string>& env, const std::vector<std::string>& entries);

/// In a forked child, after its descriptors are in place: default signal
/// dispositions and an empty mask, then the working directory (when not
/// empty) and the user (with kNormalGid, when set), then execve. Exits 126
/// when the set-up fails and 127 when the exec does.
[[noreturn]] void execInChild(const std::string& path, std::vector<std::string> argv,
                              std::vector<std::string> env, const std::string& workingDirectory,
                              std::optional<uid_t> uid);

/// Runs `path` with `arguments` (argv[0] is `path`) and collects both streams
/// separately.
ProcessResult runProcess(const std::string& path, const std::vector<std::string>& arguments,
                         const ProcessOptions& options = {});

/// runProcess(helperBinary(), arguments, options).
ProcessResult runHelper(const std::vector<std::string>& arguments,
                        const ProcessOptions& options = {});

/// A child left running in the background (a daemon). Its standard error and
/// output go to files; the destructor kills it (SIGKILL) and reaps it.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::string& path, const std::vector<std::string>& arguments,
                      const ProcessOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    pid_t pid() const { return pid_; }
    /// Waits (polling, real time) until standard error contains `text`.
    bool waitForStderr(const std::string& text, double timeoutSeconds = 10) const;
    std::string stderrText() const;
    std::string stdoutText() const;
    /// True while the child has not exited.
    bool running();
    /// Waits for the child to exit by itself; its exit status, or -1.
    int waitExit(double timeoutSeconds = 10);
    /// The signal that ended the reaped child, or 0 when it exited.
    int endingSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }
    /// Sends `signal` and reaps the child.
    void stop(int signal = 9);

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string dir_;
};

}  // namespace fanhelper::testing
