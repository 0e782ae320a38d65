#include "daemon/worker/fan_worker.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>

#include "daemon/curves/sensor_key_cache.h"
#include "sim/simulated_machine.h"
#include "tests/support/counting_transport.h"
#include "tests/support/example_machines.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::CountingTransport;
using testing::FakeClock;
using testing::TempDir;

/// The daemon's two sides on one simulated machine: the loop judges each
/// request on a connection of its own, the worker under test runs the job on
/// connections its opener makes, each through the counting transport.
struct WorkerBench {
    WorkerBench() {
        auto machine = makeInMemoryMachine(defaultMachineText());
        EXPECT_TRUE(machine.ok());
        counting = std::make_shared<CountingTransport>(machine.value());
        loop = SMC::create(machine.value());
        worker = std::make_unique<FanWorker>(
            HeldFans(dir.file("perf.fans"), [](std::string_view) {}), [this] {
                ++opens;
                return SMC::create(counting);
            });
    }
    ~WorkerBench() { worker.reset(); }  // its thread ends before the rest goes

    /// Judges `request` on the loop's connection and runs it on the worker,
    /// waiting as the loop does; its reply and the exchanges the job made.
    std::pair<std::string, long> run(const std::string& request) {
        JudgedRequest judged = judgeRequest(
            request, [this] { return loop; }, sensorKeys);
        auto* command = std::get_if<FanCommand>(&judged);
        if (command == nullptr) {
            ADD_FAILURE() << request << " is no fan command";
            return {};
        }
        const long before = counting->exchanges;
        worker->start(*command);
        for (;;) {
            pollfd done{worker->doneDescriptor(), POLLIN, 0};
            EXPECT_EQ(poll(&done, 1, 10000), 1);
            if (auto outcome = worker->collect()) {
                return {outcome->reply, counting->exchanges - before};
            }
        }
    }
    std::string modes() {
        auto mode = [this](const char* key) {
            return std::to_string(static_cast<int>(loop->readNumber(key).value_or(-1)));
        };
        return mode("F0md") + mode("F1md");
    }

    FakeClock clock;
    TempDir dir;
    SensorKeyCache sensorKeys;
    std::shared_ptr<CountingTransport> counting;
    std::shared_ptr<SMC> loop;
    int opens = 0;
    std::unique_ptr<FanWorker> worker;  // last: its thread ends first
};

TEST(FanWorker, KeepsOneConnectionAndItsFansFromJobToJob) {
    FANHELPER_REQUIRE_ROOT();
    WorkerBench bench;
    const auto first = bench.run("SET 60");
    EXPECT_EQ(first.first.substr(0, 3), "OK ");
    const auto second = bench.run("SET 70");
    EXPECT_EQ(second.first.substr(0, 3), "OK ");
    EXPECT_EQ(bench.run("AUTO").first, "OK fans=automatic");
    EXPECT_EQ(bench.opens, 1);
    // The second set pays only its own reads and writes (and the fan
    // count's): no discovery, no key information asked again.
    EXPECT_LT(second.second, first.second);
    EXPECT_EQ(bench.modes(), "00");
}

// Whichever exchange of a job fails, the connection is let go: the next job
// opens and discovers again, and works.
TEST(FanWorker, AFailedExchangeInAJobOpensAfreshAtTheNext) {
    FANHELPER_REQUIRE_ROOT();
    long jobExchanges = 0;
    {
        WorkerBench bench;
        (void)bench.run("SET 60");
        jobExchanges = bench.run("SET 70").second;
    }
    ASSERT_GT(jobExchanges, 3);
    for (long failing = 1; failing <= jobExchanges; ++failing) {
        SCOPED_TRACE("exchange " + std::to_string(failing));
        WorkerBench bench;
        (void)bench.run("SET 60");
        bench.counting->failAt = bench.counting->exchanges + failing;
        (void)bench.run("SET 70");
        const int opensAfterFailure = bench.opens;
        EXPECT_EQ(bench.run("AUTO").first, "OK fans=automatic");
        EXPECT_EQ(bench.opens, 2);
        // Only the fan count's read, made at the job's open, fails before
        // the job has its connection: it is opened afresh at once.
        EXPECT_EQ(opensAfterFailure, failing == 1 ? 2 : 1);
        EXPECT_EQ(bench.modes(), "00");
    }
}

TEST(FanWorker, AFanCountThatChangedBetweenJobsOpensAfresh) {
    FANHELPER_REQUIRE_ROOT();
    WorkerBench bench;
    (void)bench.run("SET 60");
    ASSERT_TRUE(bench.loop->write("FNum", 1.0).ok());
    (void)bench.run("AUTO");
    EXPECT_EQ(bench.opens, 2);
}

}  // namespace
}  // namespace fanhelper
