#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace fanhelper {

/// The outcome of running a program to its end.
struct ChildOutcome {
    bool started = false;    // false: the program could not be started
    int status = -1;         // exit status (128 + signal for a killed child); -1 when not started
    std::string output;      // standard output and error together, raw bytes
    std::string startError;  // description of the start error when !started
};

/// Runs `path` with `arguments` (not including the program path), no shell,
/// inheriting environment, working directory and standard input, with default
/// signal dispositions and none of the caller's other descriptors. One pipe
/// takes both output streams; it is read to its end before the child is waited
/// for.
ChildOutcome runChild(const std::string& path, const std::vector<std::string>& arguments);

/// Lets another thread end the children a runChild() call runs: stop() kills
/// (SIGKILL) the one running, if any, and every one started after it at once,
/// each with the process group it leads (what it started goes too). A child
/// is killed only while it has not been reaped, so its process id is never
/// another process's.
class ChildStopper {
  public:
    /// Any thread.
    void stop();
    /// Whether stop() killed a child (one running, or started after it).
    bool killed() const;

  private:
    friend ChildOutcome runChild(const std::string&, const std::vector<std::string>&,
                                 ChildStopper*);
    /// The running child's id, or 0; whether it has been stopped.
    void started(pid_t pid);
    void ended();

    mutable std::mutex mutex_;
    pid_t running_ = 0;
    bool stopped_ = false;
    bool killed_ = false;
};

/// runChild, whose child `stopper` (may be none) can kill.
ChildOutcome runChild(const std::string& path, const std::vector<std::string>& arguments,
                      ChildStopper* stopper);

}  // namespace fanhelper
