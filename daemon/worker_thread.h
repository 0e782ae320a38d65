#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/wake_pipe.h"

namespace fanhelper {

/// One of the daemon's threads beside the loop: it runs the tasks the loop
/// hands it, one at a time, and tells the loop through a descriptor when one
/// has ended. The loop hands over the next task only after it has collected
/// the result of the last one, so a task never waits for a place and the
/// loop always knows what runs. A task owns what it works on while it runs.
class WorkerThread {
  public:
    using Task = std::function<std::string()>;

    /// Starts the thread, named `name` for debuggers and crash reports.
    explicit WorkerThread(const char* name);
    /// Waits for the running task to end, then ends the thread.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// Loop thread: hands `task` over. Only while !busy().
    void start(Task task);
    /// Loop thread: a task was started and its result not yet collected.
    bool busy() const { return busy_; }
    /// Turns readable when a task has ended; poll it for POLLIN.
    int doneDescriptor() const { return done_.readDescriptor(); }
    /// Loop thread: the result of the task that ended, which frees the
    /// worker for the next; nothing while it still runs (or none was started).
    std::optional<std::string> collect();

  private:
    void run(const char* name);

    WakePipe done_;
    bool busy_ = false;  // the loop's alone

    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::optional<Task> task_;
    std::optional<std::string> result_;
    bool ending_ = false;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace fanhelper
