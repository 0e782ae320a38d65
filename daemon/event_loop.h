#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_descriptor.h"

namespace fanhelper {

/// Names one connection for as long as the daemon runs (descriptors are
/// reused, ids are not).
using ConnectionId = uint64_t;

/// The daemon's event loop, on its main thread: one poll(2) over the
/// listening socket, every connection, and the descriptors the rest of the
/// daemon asks it to watch (the stop request, the workers' results), plus
/// its timers. It admits peers, reads each request without blocking, sends
/// each reply, and keeps every deadline, so that no connection, however
/// slow or idle, holds up another. It knows nothing of what a request means.
class EventLoop {
  public:
    /// What the loop hands requests to.
    class Requests {
      public:
        virtual ~Requests() = default;
        /// A whole request came on `id` (the bytes as read: up to the chunk
        /// that held the first line feed, the end of the stream, or what came
        /// by the deadline, at most the request limit). The reply line to
        /// send now, or nothing when it comes later through reply().
        virtual std::optional<std::string> request(ConnectionId id, std::string_view bytes) = 0;
    };

    struct Limits {
        /// Bytes a request may have; the rest is not read.
        size_t requestBytes = 1024;
        /// Seconds from accept to the end of the request, whatever is read.
        double requestTime = 12;
        /// Seconds a reply may take to be sent before its connection goes.
        double sendTime = 12;
        /// Pause of the listening socket after accept failed for want of
        /// resources it could not free.
        double acceptPause = 0.05;
    };

    /// Serves `listener` (made non-blocking here; the loop does not own it)
    /// for peers whose effective user id is `allowedUid` or 0.
    EventLoop(int listener, uid_t allowedUid, Requests& requests, Limits limits);
    EventLoop(int listener, uid_t allowedUid, Requests& requests)
        : EventLoop(listener, allowedUid, requests, Limits{}) {}
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// Calls `onReadable` in the loop whenever `fd` polls readable, until
    /// unwatch(fd). A descriptor that stays readable must be read or unwatched.
    void watch(int fd, std::function<void()> onReadable);
    void unwatch(int fd);

    /// Calls `action` in the loop once the clock seam's now() has reached
    /// `when`. The id cancels it.
    uint64_t at(double when, std::function<void()> action);
    void cancel(uint64_t timer);

    /// Sends `line` and a line feed on `id`, then closes it; nothing when the
    /// connection has gone or is not waiting for a reply.
    void reply(ConnectionId id, std::string_view line);
    /// Closes `id` without a reply.
    void close(ConnectionId id);

    /// Takes no more connections; the ones still reading a request are
    /// closed unanswered (a stop must not wait for a slow client).
    void stopAccepting();

    /// Runs rounds of poll until quit() is called and no reply is left half
    /// sent.
    void run();
    void quit() { quitting_ = true; }

    /// Connections open now, for tests and benchmarks of the loop itself.
    size_t connectionCount() const { return connections_.size(); }

  private:
    enum class State { reading, answering, sending };
    struct Connection {
        FileDescriptor fd;
        State state = State::reading;
        std::string input;
        std::string output;
        size_t sent = 0;
        double deadline = 0;
    };
    struct Watch {
        int fd;
        std::function<void()> onReadable;
    };
    struct Timer {
        uint64_t id;
        std::function<void()> action;
    };

    void round();
    bool acceptOne();
    void admit(int fd);
    void readFrom(ConnectionId id);
    void requestComplete(ConnectionId id);
    void sendTo(ConnectionId id);
    void expireDeadlines(double now);
    void fireTimers(double now);
    int pollTimeoutMs(double now) const;
    bool anySending() const;

    int listener_;
    uid_t allowedUid_;
    Requests& requests_;
    Limits limits_;
    bool accepting_ = true;
    double acceptPausedUntil_ = 0;
    bool quitting_ = false;
    /// Held open so that, when accept fails for want of descriptors, one can
    /// be freed to take the waiting connection and close it at once.
    FileDescriptor spare_;
    ConnectionId nextConnection_ = 1;
    std::map<ConnectionId, Connection> connections_;
    std::vector<Watch> watches_;
    uint64_t nextTimer_ = 1;
    std::multimap<double, Timer> timers_;
    // Each round's poll set and what was ready in it.
    std::vector<pollfd> polled_;
    std::vector<ConnectionId> polledConnections_;
    std::vector<int> readyWatches_;
    std::vector<ConnectionId> readyConnections_;
};

}  // namespace fanhelper
