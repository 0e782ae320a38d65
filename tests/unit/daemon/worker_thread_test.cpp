/*
 * Checks a worker that runs one task at a time on its own thread and signals the end through a
 * descriptor that can be polled. The usual path is start, wait for the descriptor, collect, and
 * then start again. The cases add a task that throws, a worker destroyed while its task runs, and
 * a stop request tied to one thread.
 */
#include "daemon/worker/worker_thread.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fans/fan_messages.h"
#include "fans/set_interruption.h"

namespace fanhelper {
namespace {

// Waits as the loop does: until the worker's descriptor turns readable.
std::string awaitResult(WorkerThread<std::string>& worker) {
    // A readable descriptor is not taken as proof of a result: when collect() comes back empty,
    // the wait begins again.
    for (;;) {
        pollfd done{worker.doneDescriptor(), POLLIN, 0};
        EXPECT_EQ(poll(&done, 1, 10000), 1);
        if (auto result = worker.collect()) {
            return *result;
        }
    }
}

TEST(WorkerThread, RunsOneTaskAtATimeAndHandsBackEachResult) {
    WorkerThread<std::string> worker("test-worker");
    EXPECT_FALSE(worker.busy());
    EXPECT_FALSE(worker.collect());
    int counter = 0;  // the task's while it runs, the loop's once collected
    for (int round = 1; round <= 50; ++round) {
        // Counting inside the task shows that each start runs it exactly once; a task dropped or
        // run twice would make the text differ from the round.
        worker.start([&counter] { return std::to_string(++counter); });
        EXPECT_TRUE(worker.busy());
        EXPECT_EQ(awaitResult(worker), std::to_string(round));
        EXPECT_FALSE(worker.busy());
    }
    EXPECT_EQ(counter, 50);
}

TEST(WorkerThread, ATaskThatThrowsGivesAnEmptyResultAndTheWorkerGoesOn) {
    WorkerThread<std::string> worker("test-worker");
    // An int is no std::exception, so a handler for standard exceptions alone would miss it. The
    // result still arrives, as an empty string, so awaitResult returns.
    worker.start([]() -> std::string { throw 42; });
    EXPECT_EQ(awaitResult(worker), "");
    worker.start([] { return std::string("next"); });
    EXPECT_EQ(awaitResult(worker), "next");
}

TEST(WorkerThread, EndingWaitsForTheRunningTask) {
    std::atomic<bool> finished{false};
    {
        // The inner scope ends while the task is likely still asleep, so the destructor has to
        // wait for it before finished is read.
        WorkerThread<std::string> worker("test-worker");
        worker.start([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
            return std::string();
        });
    }
    EXPECT_TRUE(finished);
}

// A stop request of one thread stops the sets of that thread alone.
TEST(WorkerThread, AStopRequestIsHeardOnItsOwnThreadOnly) {
    StopRequest request;
    request.request(fan_messages::kInterrupted);
    WorkerThread<std::string> worker("test-worker");
    worker.start([&request] {
        // Called inside the task because the hearing belongs to the calling thread. The request
        // was made before the start, so the first stop point throws.
        hearOnThisThread(&request);
        try {
            stopPointOfSet();
            return std::string("not stopped");
        } catch (const SetInterrupted& stopped) {
            return stopped.message;
        }
    });
    EXPECT_EQ(awaitResult(worker), "interrupted");
    // This thread hears none.
    EXPECT_NO_THROW(stopPointOfSet());
}

}  // namespace
}  // namespace fanhelper
