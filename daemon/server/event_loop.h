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
///
/// A connection carries one request and one reply, unless the answer to its
/// first request makes it a session: it then stays open and carries requests
/// a line each, answered one at a time in order, with lines of the daemon's
/// own (events) between the replies, until the peer closes it.
class EventLoop {
  public:
    /// What a request was answered with.
    struct Answer {
        /// The reply line to send now; nothing when it comes later through
        /// reply().
        std::optional<std::string> reply;
        /// The connection becomes a session (only for its first request):
        /// the bytes that came after the first line feed are its next
        /// requests.
        bool opensSession = false;
    };

    /// What the loop hands requests to.
    class Requests {
      public:
        virtual ~Requests() = default;
        /// A whole request came on `id`: on a connection's first request its
        /// first line with its line feed (or what came before the end of the
        /// stream or the deadline), at most the request limit; on a session
        /// one line, without its line feed.
        virtual Answer request(ConnectionId id, std::string_view bytes) = 0;
        /// Session `id` has ended: its peer closed it or went, a line was too
        /// long, or it did not take what was sent to it. Its reply to come,
        /// if any, goes nowhere.
        virtual void sessionEnded(ConnectionId id) = 0;
        /// The round has handed over every request it will (a request
        /// answered later may be answered now, from what every one of them
        /// shares).
        virtual void roundEnded() {}
    };

    struct Limits {
        /// Bytes a request, or a session's line, may have.
        size_t requestBytes = 1024;
        /// Seconds from accept to the end of the first request, whatever is
        /// read.
        double requestTime = 12;
        /// Seconds a reply may wait to be sent (a session: without any
        /// progress) before its connection goes.
        double sendTime = 12;
        /// Bytes a session may have waiting to be sent before it goes: an app
        /// that does not read.
        size_t sessionBacklog = 64 * 1024;
        /// Pause of the listening socket after accept failed for want of
        /// resources it could not free.
        double acceptPause = 0.05;
    };

    /// Serves `listener` (made non-blocking here; the loop does not own it)
    /// for peers whose effective user id is `allowedUid` or 0.
    /// `lineTooLong` is the reply a session's line over the limit gets before
    /// the session ends.
    EventLoop(int listener, uid_t allowedUid, Requests& requests, std::string lineTooLong,
              Limits limits);
    EventLoop(int listener, uid_t allowedUid, Requests& requests, std::string lineTooLong)
        : EventLoop(listener, allowedUid, requests, std::move(lineTooLong), Limits{}) {}
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    /// From now on a peer other than root that the user id admits is served
    /// only when `admits` says so for its descriptor; otherwise it is closed
    /// without a word.
    void admitSignedOnly(std::function<bool(int fd)> admits) { admitsSigned_ = std::move(admits); }

    /// Calls `onReadable` in the loop whenever `fd` polls readable, until
    /// unwatch(fd). A descriptor that stays readable must be read or unwatched.
    void watch(int fd, std::function<void()> onReadable);
    void unwatch(int fd);

    /// Calls `action` in the loop once the clock seam's now() has reached
    /// `when`. The id cancels it.
    uint64_t at(double when, std::function<void()> action);
    void cancel(uint64_t timer);

    /// Sends `line` and a line feed on `id` as the reply to its request: a
    /// one-shot connection then closes, a session goes on with its next
    /// request. Nothing when the connection has gone or waits for no reply.
    void reply(ConnectionId id, std::string_view line);
    /// Sends `line` and a line feed on session `id` between its replies.
    void event(ConnectionId id, std::string_view line);
    /// Closes `id` without a reply (a session too, without sessionEnded).
    void close(ConnectionId id);
    /// Whether `id` is a session still open.
    bool isSession(ConnectionId id) const;

    /// Takes no more connections; the ones still reading their first request
    /// are closed unanswered (a stop must not wait for a slow client).
    void stopAccepting();

    /// Runs rounds of poll until quit() is called and no reply is left half
    /// sent.
    void run();
    void quit() { quitting_ = true; }

  private:
    /// A one-shot connection, and a session's first request, go from
    /// reading to answering (its reply is being made) to sending. A session
    /// reads and sends at once, with at most one request answering.
    enum class State { reading, answering, sending, session };
    struct Connection {
        FileDescriptor fd;
        State state = State::reading;
        std::string input;
        std::string output;
        size_t sent = 0;
        /// Reading: the end of the first request; sending: when the reply
        /// gives up; a session: when a send without progress gives up (0
        /// while nothing waits).
        double deadline = 0;
        /// A session's request waits for its reply.
        bool answering = false;
        /// A session that has ended but still sends its last line.
        bool ending = false;
        /// The round in which a request of this connection was last handed
        /// over: a session gets one a round, so that none holds up another.
        uint64_t servedRound = 0;
    };
    struct Watch {
        int fd;
        std::function<void()> onReadable;
    };
    struct Timer {
        uint64_t id;
        std::function<void()> action;
    };

    /// What flush() made of a connection's output.
    struct Flushed {
        enum class Outcome { sent, blocked, peerGone };
        Outcome outcome = Outcome::sent;
        bool progressed = false;
    };
    static Flushed flush(Connection& connection);

    void round();
    void acceptWaiting();
    bool acceptOne();
    void readTakenUnread();
    void admit(int fd);
    void readFrom(ConnectionId id);
    void requestComplete(ConnectionId id);
    void sendTo(ConnectionId id);
    void readSession(ConnectionId id);
    void nextSessionRequest(ConnectionId id);
    void queueSessionLine(ConnectionId id, std::string_view line);
    void sendSession(ConnectionId id);
    void endSession(ConnectionId id, std::optional<std::string_view> lastLine);
    void serveWaitingLines();
    bool anyLineWaiting() const;
    void expireDeadlines(double now);
    void fireTimers(double now);
    int pollTimeoutMs(double now) const;
    bool anySending() const;

    int listener_;
    uid_t allowedUid_;
    std::function<bool(int fd)> admitsSigned_;
    Requests& requests_;
    std::string lineTooLong_;
    Limits limits_;
    bool accepting_ = true;
    double acceptPausedUntil_ = 0;
    bool quitting_ = false;
    uint64_t round_ = 0;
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
    std::vector<short> readyEvents_;
    std::vector<ConnectionId> waitingSessions_;
    /// The connections taken in this round whose request had not come.
    std::vector<ConnectionId> takenUnread_;
};

}  // namespace fanhelper
