/*
 * Plays a daemon with canned answers on a background thread that runs from construction to
 * destruction. The thread accepts one client at a time and stays with it until the client closes,
 * a send fails or the object is destroyed. Bytes are gathered into lines, and each line is
 * recorded and then answered. The test's thread shares only the stop flag and, under the mutex,
 * the recorded requests.
 */
#include "tests/e2e/cli/scripted_daemon.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/listening_socket.h"

namespace fanhelper::testing {

namespace {

// Also bounds how long an idle thread takes to notice stopping_, and so how long the destructor
// waits.
constexpr int kPollMilliseconds = 100;

bool sendLine(int fd, const std::string& line) {
    const std::string data = line + "\n";
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // client into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ScriptedDaemon::ScriptedDaemon(std::string socketPath, std::map<std::string, std::string> replies,
                               std::string event)
    : socketPath_(std::move(socketPath)),
      replies_(std::move(replies)),
      event_(std::move(event)),
      listener_(listenAt(socketPath_, 16)),
      thread_([this] { serve(); }) {}

ScriptedDaemon::~ScriptedDaemon() {
    stopping_ = true;
    thread_.join();
    ::unlink(socketPath_.c_str());
}

std::vector<std::string> ScriptedDaemon::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string ScriptedDaemon::replyTo(const std::string& line) const {
    const std::string word = line.substr(0, line.find(' '));
    const auto reply = replies_.find(word);
    return reply != replies_.end() ? reply->second : "ERROR unknown_command";
}

void ScriptedDaemon::serve() {
    while (!stopping_ && listener_.valid()) {
        pollfd ready{listener_.get(), POLLIN, 0};
        if (::poll(&ready, 1, kPollMilliseconds) <= 0) {
            continue;
        }
        FileDescriptor connection(::accept(listener_.get(), nullptr, nullptr));
        if (connection.valid()) {
            serveConnection(connection.get());
        }
    }
}

void ScriptedDaemon::serveConnection(int fd) {
    std::string received;
    bool watching = false;
    auto nextEvent = std::chrono::steady_clock::now();
    while (!stopping_) {
        pollfd ready{fd, POLLIN, 0};
        // The shorter wait while watching keeps events within about 20 ms of their due time.
        const int polled = ::poll(&ready, 1, watching ? 20 : kPollMilliseconds);
        if (watching && std::chrono::steady_clock::now() >= nextEvent) {
            if (!sendLine(fd, "EVENT " + event_)) {
                return;
            }
            nextEvent += std::chrono::milliseconds(kPollMilliseconds);
        }
        if (polled <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0) {
            return;  // the client is done (or gone)
        }
        received.append(chunk, static_cast<std::size_t>(got));
        for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            const std::string line = received.substr(0, end);
            received.erase(0, end + 1);
            {
                // Recorded before the reply goes out, so a client that has its answer can rely on
                // requests() holding the line.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(line);
            }
            if (!sendLine(fd, replyTo(line))) {
                return;
            }
            if (line.rfind("WATCH", 0) == 0) {
                watching = true;
                nextEvent = std::chrono::steady_clock::now();
            }
        }
    }
}

}  // namespace fanhelper::testing
