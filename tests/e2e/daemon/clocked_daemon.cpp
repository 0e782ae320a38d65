/*
 * Runs the daemon's service on a thread of the test process and acts as its client. The
 * constructor redirects standard error, prepares the stop signals, the socket and the power FIFO,
 * and only then starts the thread; the destructor stops the service, joins it and undoes the
 * redirection. Requests travel over the socket and power notices through the FIFO, while status,
 * log and held record are read straight from files. The waits share one clock with the service,
 * which also learns when a fan job starts and when it is collected. Standard error and the stop
 * request belong to the whole process, so two of these cannot run side by side.
 */
#include "tests/e2e/daemon/clocked_daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <utility>

#include "daemon/service/daemon_service.h"
#include "daemon/worker/fan_worker.h"
#include "fans/discovery.h"
#include "fans/reports.h"
#include "platform/stop_signals.h"
#include "sim/power_fifo.h"
#include "sim/simulated_machine.h"
#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/listening_socket.h"

namespace fanhelper::testing {

namespace {

/// The daemon's own fan worker, telling the clock while a job is under
/// way, so that time waits for a job between two of its pauses.
class ClockedRunner final : public FanJobRunner {
  public:
    // Keeps only a reference to the clock, which therefore has to outlive the runner.
    ClockedRunner(IdleJumpClock& clock, HeldFans held, SmcOpener openSmc)
        : clock_(clock), worker_(std::move(held), std::move(openSmc)) {}

    bool busy() const override { return worker_.busy(); }
    int doneDescriptor() const override { return worker_.doneDescriptor(); }
    // Tells the clock only when an outcome really came out. An empty result means there is nothing
    // to collect yet, and a job under way goes on counting.
    std::optional<FanJobOutcome> collect() override {
        std::optional<FanJobOutcome> outcome = worker_.collect();
        if (outcome) {
            clock_.jobCollected();
        }
        return outcome;
    }
    void start(FanCommand command) override {
        // The clock is told first; otherwise time could jump after the worker had begun but before
        // the job counted.
        clock_.jobStarted();
        worker_.start(std::move(command));
    }
    // The clock hears nothing here, because an interrupted job still counts until its outcome is
    // collected.
    void interrupt(const char* reason) override { worker_.interrupt(reason); }

  private:
    IdleJumpClock& clock_;
    FanWorker worker_;
};

SmcOpener machineAt(const std::string& path) {
    // Holds its own copy of the path and opens the file anew on each call; a file that does not
    // open gives a null pointer.
    return [path]() -> std::shared_ptr<SMC> {
        auto transport = openMachineFile(path);
        return transport.ok() ? SMC::create(transport.value()) : nullptr;
    };
}

}  // namespace

ClockedDaemon::ClockedDaemon(const Options& options)
    : socketPath_(dir_.file("s")), machine_(dir_.write("machine", options.machineText)) {
    log_ = FileDescriptor(
        open(dir_.file("log").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Kept for the destructor, since the next line points the whole process's standard error at
    // the log.
    savedError_ = dup(STDERR_FILENO);
    dup2(log_.get(), STDERR_FILENO);
    catchStopSignals(StopSignals::all);
    // A stop request left over in this process would end the new service at once.
    clearStopRequest();
    // The socket listens before the thread starts, so a test's first connection can queue instead
    // of being refused.
    listener_ = listenAt(socketPath_, 16);
    auto power = openPowerFifo(dir_.file("power"));
    // Returning here leaves no service and no thread, which the destructor recognises by
    // `serving_` not being joinable.
    if (!power) {
        ADD_FAILURE() << power.error();
        return;
    }
    const SmcOpener opener = machineAt(machine_);
    service_ = std::make_unique<DaemonService>(
        listener_.get(), geteuid(),
        std::make_unique<ClockedRunner>(clock_, HeldFans(dir_.file("held.fans")), opener), opener,
        std::move(power).value());
    service_->setThermalGuard(options.thermalCeiling, options.thermalCalm);
    serving_ = std::thread([this] {
        // The plain bool is written before the atomic flag, so whoever sees `served_` true also
        // reads the finished result.
        returnedAll_ = service_->run();
        served_ = true;
    });
}

ClockedDaemon::~ClockedDaemon() {
    if (serving_.joinable()) {
        requestStop(SIGTERM);
        // The stop's hand-back pauses on this clock as well.
        while (!clock_.waitUntil([this] { return served_.load(); }, 600)) {
        }
        // Joined only once the run has ended. An earlier join would block this thread while the
        // service might still be pausing on the clock.
        serving_.join();
    }
    // Destroyed while standard error still points at the log, so anything printed on the way out
    // lands there.
    service_.reset();
    clearStopRequest();
    dup2(savedError_, STDERR_FILENO);
    close(savedError_);
}

// Only asks and returns at once; `ended` does the waiting.
void ClockedDaemon::stop() {
    requestStop(SIGTERM);
}

bool ClockedDaemon::ended(double seconds) {
    return clock_.waitUntil([this] { return served_.load(); }, seconds);
}

std::string ClockedDaemon::heldRecord() const {
    // A missing record reads as "", just like an empty one.
    return readFileText(dir_.file("held.fans")).value_or("");
}

std::string ClockedDaemon::request(const std::string& text) {
    const int fd = connectTo(socketPath_);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to " << socketPath_;
        return "";
    }
    // A reply that never comes fails the test, not hangs it.
    timeval timeout{60, 0};
    // These are real seconds, not the clock's, and they apply to each receive. When they run out
    // the loop ends and whatever has arrived is returned.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    send(fd, text + "\n");
    shutdown(fd, SHUT_WR);
    std::string reply;
    {
        // Lives for the receive loop alone, so the clock knows of this blocking read only while it
        // lasts.
        IdleJumpClock::AwaitingReply awaiting(clock_);
        char chunk[4096];
        for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, 0)) > 0;) {
            reply.append(chunk, static_cast<size_t>(n));
        }
    }
    close(fd);
    return reply;
}

std::string ClockedDaemon::status() {
    // Reads the machine file without asking the daemon. If it does not open, the diagnostic takes
    // the report's place and shows up in the test's failure message.
    auto transport = openMachineFile(machine_);
    if (!transport.ok()) {
        return transport.error().diagnostic();
    }
    const std::shared_ptr<SMC> smc = SMC::create(transport.value());
    return statusReport(*smc, discoverFans(*smc)) + "\n";
}

void ClockedDaemon::notice(const std::string& line) {
    sendPowerNotice(dir_.file("power"), line);
}

void ClockedDaemon::send(int fd, const std::string& bytes) {
    // MSG_NOSIGNAL turns a closed peer into a failed expectation instead of a SIGPIPE that would
    // end the test process.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
}

std::string ClockedDaemon::nextLineStarting(int fd, std::string& pending, const std::string& prefix,
                                            double seconds) {
    // The deadline is fixed once, so skipped lines do not extend the wait. `pending` carries
    // leftovers to the next call and must stay with its descriptor: from "A 1\nB 2\nC" the prefix
    // "B" drops "A 1", returns "B 2" and keeps "C".
    const double until = now() + seconds;
    for (;;) {
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.rfind(prefix, 0) == 0) {
                return line;
            }
        }
        const bool readable = clock_.waitUntil(
            [fd] {
                // Polls without blocking, as the clock does the waiting. A hang-up counts as ready
                // too, and the receive below then ends the search with "".
                pollfd ready{fd, POLLIN, 0};
                return poll(&ready, 1, 0) > 0;
            },
            until - now());
        if (!readable) {
            return "";
        }
        char chunk[8192];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return "";
        }
        pending.append(chunk, static_cast<size_t>(n));
    }
}

namespace {

/// Asks `request` of `daemon` every 0.1 s until `holds` its reply without
/// the line feed, for at most `seconds`.
bool replyComes(ClockedDaemon& daemon, const std::string& request,
                const std::function<bool(const std::string&)>& holds, double seconds) {
    // The deadline is checked after asking, so there is at least one request. With 0.25 s and
    // requests that take no time, it asks at 0, 0.1, 0.2 and 0.3 and then gives up.
    for (const double until = daemon.now() + seconds;; daemon.pass(0.1)) {
        std::string reply = daemon.request(request);
        if (!reply.empty() && reply.back() == '\n') {
            reply.pop_back();
        }
        if (holds(reply)) {
            return true;
        }
        if (daemon.now() >= until) {
            return false;
        }
    }
}

}  // namespace

bool ClockedDaemon::replyIs(const std::string& request, const std::string& expected,
                            double seconds) {
    return replyComes(
        *this, request, [&](const std::string& reply) { return reply == expected; }, seconds);
}

bool ClockedDaemon::replyShows(const std::string& request, const std::string& part,
                               double seconds) {
    return replyComes(
        *this, request,
        [&](const std::string& reply) { return reply.find(part) != std::string::npos; }, seconds);
}

bool ClockedDaemon::statusShows(const std::string& part, double seconds) {
    // Sends the daemon no request, so the wait does not disturb what it is doing.
    return eventually([&] { return status().find(part) != std::string::npos; }, seconds);
}

std::string ClockedDaemon::log() const {
    // Read by path, because `log_` shares its file offset with standard error and reading through
    // it would move the place of the next write.
    return readFileText(dir_.file("log")).value_or("");
}

bool ClockedDaemon::logs(const std::string& text, double seconds) {
    // Searches the whole log each time, so a text from earlier in the test satisfies it at once; a
    // repeated event has to be counted instead.
    return clock_.waitUntil([&] { return log().find(text) != std::string::npos; }, seconds);
}

}  // namespace fanhelper::testing
