// The reports asked in one round of the daemon's loop are answered from one
// reading, taken once the round's requests are in: the service in this
// process over a real socket, its loop held before a poll while the test
// sends, so that what it sends is there for one round. The exchanges are
// counted in the simulator's trace.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/service/daemon_service.h"
#include "platform/clock.h"
#include "platform/stop_signals.h"
#include "sim/exchange_trace.h"
#include "sim/simulated_machine.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/listening_socket.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

using testing::TempDir;

/// Time stands still but for sleeps (the looks never come), and the loop's
/// poll waits at a gate while the test holds it.
class GatedClock final : public Clock {
  public:
    GatedClock() { setCurrentClock(this); }
    ~GatedClock() override { setCurrentClock(nullptr); }

    double now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    void sleepFor(double seconds) override {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += seconds > 0 ? seconds : 0;
    }
    int waitForDescriptors(pollfd* fds, nfds_t count, int timeoutMs) override {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++arrivals_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        return ::poll(fds, count, timeoutMs);
    }

    /// The loop's next poll waits at the gate; the count of polls so far.
    int holdNext() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = true;
        return arrivals_;
    }
    /// Returns once a poll after the `before`th waits at the gate.
    void waitHeld(int before) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return arrivals_ > before; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    double now_ = 1000;
    bool held_ = false;
    int arrivals_ = 0;
};

/// Runs each job at once and answers OK: nothing here moves a fan.
class AnsweringRunner final : public FanJobRunner {
  public:
    bool busy() const override { return thread_.busy(); }
    int doneDescriptor() const override { return thread_.doneDescriptor(); }
    std::optional<FanJobOutcome> collect() override { return thread_.collect(); }
    void start(FanCommand) override {
        thread_.start([] {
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

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

void sendText(int fd, const std::string& text) {
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

/// The next line on `fd`, without its line feed ("" when it closed or
/// nothing came in 10 s).
std::string readLine(int fd) {
    std::string got;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 10000) > 0 && recv(fd, &c, 1, 0) == 1 && c != '\n') {
        got += c;
    }
    return got;
}

/// Two fans whose keys anyone may write: nothing here needs root.
std::string machineText() {
    std::string text = testing::exampleMachine("apple-silicon-2fan");
    const std::string privileged = " privileged-writes=yes";
    if (const size_t at = text.find(privileged); at != std::string::npos) {
        text.erase(at, privileged.size());
    }
    return text;
}

class ReportsOfOneRound : public ::testing::Test {
  protected:
    ReportsOfOneRound()
        : machine_(files_.write("machine", machineText())),
          trace_(files_.file("trace")),
          socket_(files_.file("s")),
          listener_(testing::listenAt(socket_, 16)) {}

    void SetUp() override {
        catchStopSignals(StopSignals::all);
        SmcOpener open = [this]() -> std::shared_ptr<SMC> {
            auto machine = openMachineFile(machine_);
            return machine.ok() ? SMC::create(traceExchanges(machine.value(), trace_)) : nullptr;
        };
        service_ = std::make_unique<DaemonService>(
            listener_.get(), geteuid(), std::make_unique<AnsweringRunner>(), open, nullptr);
        serving_ = std::thread([this] { service_->run(); });
    }

    void TearDown() override {
        clock_.release();
        closeWaker();
        requestStop(SIGTERM);
        serving_.join();
        service_.reset();
        clearStopRequest();
    }

    /// Holds the loop at its next poll: a connection wakes it from the one
    /// it may be waiting in. Its PING is not waited for: the loop may take
    /// the connection before the PING arrives and reach the gate before
    /// reading it, so it is answered in the held round or the next.
    void holdLoop() {
        closeWaker();
        const int before = clock_.holdNext();
        waker_ = connectTo(socket_);
        sendText(waker_, "PING\n");
        clock_.waitHeld(before);
    }
    void closeWaker() {
        if (waker_ >= 0) {
            close(waker_);
            waker_ = -1;
        }
    }

    /// One request on a connection of its own, answered.
    std::string ask(const std::string& request) {
        const int fd = connectTo(socket_);
        sendText(fd, request + "\n");
        std::string reply = readLine(fd);
        close(fd);
        return reply;
    }

    /// The exchanges traced since the last call, as "read FNum"...
    std::vector<std::string> exchangesSinceLast() {
        const std::string trace = testing::readFileText(trace_).value_or("");
        std::istringstream lines(trace.substr(traced_));
        traced_ = trace.size();
        std::vector<std::string> exchanges;
        for (std::string line; std::getline(lines, line);) {
            exchanges.push_back(line.substr(0, line.rfind(' ')));
        }
        return exchanges;
    }

    GatedClock clock_;
    TempDir files_;
    std::string machine_;
    std::string trace_;
    std::string socket_;
    FileDescriptor listener_;
    std::unique_ptr<DaemonService> service_;
    std::thread serving_;
    size_t traced_ = 0;
    int waker_ = -1;
};

// Four connections and a session ask for STATUS in one round: one reading
// (the fan count, five keys for each of two fans, Ftst) answers all five,
// and it is taken after their requests, so each shows the machine as it was
// when it asked; the next round reads afresh. The session's next line waits
// for its turn and is answered after its STATUS.
TEST_F(ReportsOfOneRound, StatusRequestsOfOneRoundShareOneReadingNoOlderThanThem) {
    ASSERT_EQ(ask("STATUS").rfind("OK fans=2 ", 0), 0u);  // discovers and keeps the fans
    const int session = connectTo(socket_);
    sendText(session, "SESSION\n");
    ASSERT_EQ(readLine(session), "OK session v1");
    (void)exchangesSinceLast();

    for (const std::string lowest : {"1300", "1350"}) {
        holdLoop();
        testing::setKey(machine_, "F0Mn", lowest);
        std::vector<int> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(connectTo(socket_));
            sendText(clients.back(), "STATUS\n");
        }
        sendText(session, "STATUS\nPING\n");
        clock_.release();

        std::vector<std::string> replies;
        for (int fd : clients) {
            replies.push_back(readLine(fd));
            close(fd);
        }
        replies.push_back(readLine(session));
        EXPECT_EQ(readLine(session), "OK tarnwick-fan-daemon v2");
        for (const std::string& reply : replies) {
            EXPECT_NE(reply.find("fan0: rpm=1800 min=" + lowest + " "), std::string::npos) << reply;
        }
        const std::vector<std::string> exchanges = exchangesSinceLast();
        ASSERT_EQ(exchanges.size(), 12u) << "one reading for the five";
        EXPECT_EQ(exchanges.front(), "read FNum");
    }
    close(session);
}

// Each kind of report is read once for the round, and the words answered at
// once go on beside them.
TEST_F(ReportsOfOneRound, EachKindOfReportIsReadOnceForItsRound) {
    ASSERT_EQ(ask("STATUS").rfind("OK fans=2 ", 0), 0u);
    (void)exchangesSinceLast();
    holdLoop();
    std::vector<int> clients;
    for (const char* request : {"STATUS\n", "STATUSJSON\n", "PING\n", "STATUSJSON\n", "STATUS\n"}) {
        clients.push_back(connectTo(socket_));
        sendText(clients.back(), request);
    }
    clock_.release();
    std::vector<std::string> replies;
    for (int fd : clients) {
        replies.push_back(readLine(fd));
        close(fd);
    }
    EXPECT_EQ(replies[0].rfind("OK fans=2 ", 0), 0u) << replies[0];
    EXPECT_EQ(replies[1].rfind("OK {\"device\":", 0), 0u) << replies[1];
    EXPECT_EQ(replies[2], "OK tarnwick-fan-daemon v2");
    EXPECT_EQ(replies[3], replies[1]);
    EXPECT_EQ(replies[4], replies[0]);
    EXPECT_EQ(exchangesSinceLast().size(), 24u) << "one reading of each kind";
}

}  // namespace
}  // namespace fanhelper
