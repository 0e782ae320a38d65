#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/thread_name.h"
#include "platform/wake_pipe.h"

namespace fanhelper {

/// One of the daemon's threads beside the loop: it runs the tasks the loop
/// hands it, one at a time, and tells the loop through a descriptor when one
/// has ended. The loop hands over the next task only after it has collected
/// the result of the last one, so a task never waits for a place and the
/// loop always knows what runs. A task owns what it works on while it runs;
/// what it wrote is the loop's once its result is collected (the hand-over
/// under the mutex orders the two).
template <typename Result>
class WorkerThread {
  public:
    using Task = std::function<Result()>;

    /// Starts the thread, named `name` (a literal) for debuggers and crash
    /// reports.
    explicit WorkerThread(const char* name) : thread_([this, name] { run(name); }) {}

    /// Waits for the running task to end, then ends the thread.
    ~WorkerThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        handedOver_.notify_one();
        thread_.join();
    }
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    /// Loop thread: hands `task` over. Only while !busy().
    void start(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = std::move(task);
        }
        busy_ = true;
        handedOver_.notify_one();
    }

    /// Loop thread: a task was started and its result not yet collected.
    bool busy() const { return busy_; }

    /// Turns readable when a task has ended; poll it for POLLIN.
    int doneDescriptor() const { return done_.readDescriptor(); }

    /// Loop thread: the result of the task that ended, which frees the
    /// worker for the next; nothing while it still runs (or none was started).
    std::optional<Result> collect() {
        done_.drain();
        std::optional<Result> result;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result.swap(result_);
        }
        if (result) {
            busy_ = false;
        }
        return result;
    }

  private:
    void run(const char* name) {
        nameThisThread(name);
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                handedOver_.wait(lock, [this] { return task_.has_value() || ending_; });
                if (!task_) {
                    return;
                }
                task = std::move(*task_);
                task_.reset();
            }
            Result result{};
            try {
                result = task();
            } catch (...) {
                // A task that throws must not end the daemon: its result is
                // the empty one, which its requester sees as a connection
                // closed without a reply.
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                result_ = std::move(result);
            }
            done_.notify();
        }
    }

    WakePipe done_;
    bool busy_ = false;  // the loop's alone

    std::mutex mutex_;
    std::condition_variable handedOver_;
    std::optional<Task> task_;
    std::optional<Result> result_;
    bool ending_ = false;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace fanhelper
