// The daemon's service in this process, over a real socket, with the fan jobs
// run by a runner of the test's own.
#include "daemon/service/daemon_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"
#include "sim/simulated_machine.h"
#include "tests/support/listening_socket.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

/// Runs each job on a thread of its own as the fan worker does; a set throws.
class ThrowingRunner final : public FanJobRunner {
  public:
    bool busy() const override { return thread_.busy(); }
    int doneDescriptor() const override { return thread_.doneDescriptor(); }
    std::optional<FanJobOutcome> collect() override { return thread_.collect(); }
    void start(FanCommand command) override {
        thread_.start([kind = command.kind] {
            if (kind == FanCommand::Kind::set) {
                throw std::runtime_error("a fault in the job");
            }
            FanJobOutcome outcome;
            outcome.succeeded = true;
            outcome.reply = "OK";
            return outcome;
        });
    }
    void interrupt(const char*) override {}

  private:
    WorkerThread<FanJobOutcome> thread_{"test-runner"};
};

SmcOpener simulatedMachine() {
    return []() -> std::shared_ptr<SMC> {
        auto transport = makeInMemoryMachine(defaultMachineText());
        return transport.ok() ? SMC::create(transport.value()) : nullptr;
    };
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

/// Writes `line` and a line feed, then reads one line back ("" when the
/// connection closed, or nothing came in 10 s).
std::string exchange(int fd, const std::string& line) {
    const std::string bytes = line + "\n";
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    std::string got;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
        got += c;
    }
    return got;
}

// A session whose fan job threw is closed, and has ended all the same: its
// slot is free again.
TEST(DaemonService, ASessionClosedByAJobThatThrewHasEnded) {
    TempDir dir;
    const std::string path = dir.file("s");
    FileDescriptor listener = testing::listenAt(path, 16);
    catchStopSignals(StopSignals::all);
    {
        DaemonService service(listener.get(), geteuid(), std::make_unique<ThrowingRunner>(),
                              simulatedMachine(), nullptr);
        std::thread serving([&service] { service.run(); });
        {
            const int broken = connectTo(path);
            EXPECT_EQ(exchange(broken, "SESSION"), "OK session v1");
            EXPECT_EQ(exchange(broken, "SETFAN 0 50"), "");  // closed without a reply
            close(broken);
        }
        std::vector<int> sessions;
        for (int i = 0; i < 8; ++i) {
            sessions.push_back(connectTo(path));
            EXPECT_EQ(exchange(sessions.back(), "SESSION"), "OK session v1") << i;
        }
        for (int fd : sessions) {
            close(fd);
        }
        requestStop(SIGTERM);
        serving.join();
    }
    clearStopRequest();
}

// A stop whose wake byte never reached the loop (a write that failed, a
// byte read by someone else) still ends the service, at its next look.
TEST(DaemonService, AStopWhoseWakeByteWasLostIsStillCarriedOut) {
    TempDir dir;
    FileDescriptor listener = testing::listenAt(dir.file("s"), 16);
    catchStopSignals(StopSignals::all);
    {
        DaemonService service(listener.get(), geteuid(), std::make_unique<ThrowingRunner>(),
                              simulatedMachine(), nullptr);
        requestStop(SIGTERM);
        char byte = 0;
        while (read(stopWakeDescriptor(), &byte, 1) == 1) {
        }
        std::thread serving([&service] { service.run(); });
        serving.join();  // without the look, this would wait for ever
    }
    clearStopRequest();
}

}  // namespace
}  // namespace fanhelper
