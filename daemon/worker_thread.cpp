/*
 * Runs tasks on one long-lived thread and carries the string each returns back to the thread that
 * handed it over. start() fills a one-place slot and wakes run(), which executes the task without
 * the lock, stores its result and only then signals the descriptor that leads to collect(). The
 * mutex guards both slots and the ending flag; run() never touches the busy flag.
 */
#include "daemon/worker_thread.h"

#include "platform/thread_name.h"

namespace fanhelper {

WorkerThread::WorkerThread(const char* name) : thread_([this, name] { run(name); }) {}

WorkerThread::~WorkerThread() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    handedOver_.notify_one();
    thread_.join();
}

void WorkerThread::start(Task task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
    }
    busy_ = true;
    handedOver_.notify_one();
}

std::optional<std::string> WorkerThread::collect() {
    // Drained before the result is taken: a result stored after this point signals again, so its
    // wake-up is not swallowed.
    done_.drain();
    std::optional<std::string> result;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        result.swap(result_);
    }
    if (result) {
        busy_ = false;
    }
    return result;
}

void WorkerThread::run(const char* name) {
    nameThisThread(name);
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handedOver_.wait(lock, [this] { return task_.has_value() || ending_; });
            // An empty slot here means ending_ is set; a task already handed over still runs
            // first.
            if (!task_) {
                return;
            }
            task = std::move(*task_);
            task_.reset();
        }
        std::string result;
        try {
            result = task();
        } catch (...) {
            // A task that throws must not end the daemon; its requester sees
            // a connection closed without a reply, as before.
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            result_ = std::move(result);
        }
        done_.notify();
    }
}

}  // namespace fanhelper
