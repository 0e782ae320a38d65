/*
 * Starts the daemon binary under test in a temp dir and gives the end-to-end tests their means of
 * talking to it and watching it. The constructor waits for the ready line in stderr, so requests
 * can follow at once. Each request opens its own connection through connectTo, and roundTrip
 * sends, half-closes and reads until the stream ends. Other helpers condense the simulated
 * machine's status, feed its power FIFO and poll for a condition.
 */
#include "tests/e2e/daemon/daemon_fixture.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "sim/simulated_machine.h"
#include "tests/support/example_machines.h"

namespace fanhelper::testing {

std::string clientBinary() {
    return FANHELPER_CLIENT_BINARY;
}

RunningDaemon::RunningDaemon(const Options& options) : socketPath_(dir_.file("s")) {
    std::vector<std::string> arguments = {"--daemon", "--socket", socketPath_};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    ProcessOptions processOptions;
    // The profiles file too: never the machine's own.
    processOptions.env = {"TARNWICK_PERF_STATE=" + dir_.file("perf"),
                          "TARNWICK_PROFILES=" + dir_.file("profiles.json")};
    if (options.simulatedMachine) {
        processOptions.env.push_back("TARNWICK_SMC_SIM=" +
                                     dir_.write("machine", defaultMachineText()));
    }
    processOptions.env.insert(processOptions.env.end(), options.env.begin(), options.env.end());
    process_ = std::make_unique<BackgroundProcess>(helperBinary(), arguments, processOptions);
    // EXPECT rather than ASSERT, since ASSERT returns from its function and cannot be used in a
    // constructor; a daemon that never got ready fails the test but leaves the object built.
    EXPECT_TRUE(process_->waitForStderr(" ready socket=")) << process_->stderrText();
}

std::string RunningDaemon::request(const std::string& text) const {
    return roundTrip(socketPath_, text + "\n");
}

std::string modesOf(const std::string& machine) {
    const std::string status = machineStatus(machine);
    std::string modes;
    for (size_t at = status.find(" mode="); at != std::string::npos;
         at = status.find(" mode=", at + 1)) {
        // Skips the leading space and takes six characters, so " mode=1 ..." adds "mode=1 "; a
        // mode of two digits would be cut to its first.
        modes += status.substr(at + 1, 6) + " ";
    }
    const size_t unlock = status.rfind("ftst=");
    // Runs to the end of the report, line feed included. Without an ftst the whole report follows
    // the modes, which shows up in a failed comparison.
    return modes + (unlock == std::string::npos ? status : status.substr(unlock));
}

void sendPowerNotice(const std::string& fifo, const std::string& line) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of hanging the
    // test.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << fifo;
    const std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string roundTrip(const std::string& path, const std::string& bytes, bool halfClose,
                      int timeoutSeconds) {
    const int fd = connectTo(path);
    if (fd < 0) {
        ADD_FAILURE() << "cannot connect to " << path;
        return "";
    }
    timeval timeout{timeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; SIGPIPE would otherwise end
        // the test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    if (halfClose) {
        shutdown(fd, SHUT_WR);
    }
    std::string reply;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        // End of stream, timeout and error all end here, so a partial reply is returned like a
        // full one.
        if (n <= 0) {
            break;
        }
        reply.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return reply;
}

bool eventually(const std::function<bool()>& holds, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (holds()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last check catches a condition that came true during the final sleep, and still runs
    // when `seconds` is 0.
    return holds();
}

}  // namespace fanhelper::testing
