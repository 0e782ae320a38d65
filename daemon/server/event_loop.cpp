#include "daemon/server/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "platform/clock.h"
#include "platform/peer_credentials.h"
#include "protocol/stream_socket.h"

namespace fanhelper {
namespace {

constexpr size_t kChunkSize = 1024;
/// Connections taken in one round at most: enough for clients that come
/// together to be answered together, few enough that a flood of them leaves
/// the sessions their turn.
constexpr int kMostAcceptsARound = 16;

FileDescriptor openSpare() {
    return FileDescriptor(open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// Sends what `connection` has left to send, as far as the socket takes it.
EventLoop::Flushed EventLoop::flush(Connection& connection) {
    Flushed flushed;
    while (connection.sent < connection.output.size()) {
        const ssize_t n =
            sendWithoutWaiting(connection.fd.get(), connection.output.data() + connection.sent,
                               connection.output.size() - connection.sent);
        if (n > 0) {
            connection.sent += static_cast<size_t>(n);
            flushed.progressed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        flushed.outcome =
            n < 0 && wouldBlock(errno) ? Flushed::Outcome::blocked : Flushed::Outcome::peerGone;
        return flushed;
    }
    return flushed;
}

EventLoop::EventLoop(int listener, uid_t allowedUid, Requests& requests, std::string lineTooLong,
                     Limits limits)
    : listener_(listener),
      allowedUid_(allowedUid),
      requests_(requests),
      lineTooLong_(std::move(lineTooLong)),
      limits_(limits),
      spare_(openSpare()) {
    (void)fcntl(listener_, F_SETFL, fcntl(listener_, F_GETFL) | O_NONBLOCK);
}

void EventLoop::watch(int fd, std::function<void()> onReadable) {
    unwatch(fd);
    watches_.push_back(Watch{fd, std::move(onReadable)});
}

void EventLoop::unwatch(int fd) {
    watches_.erase(std::remove_if(watches_.begin(), watches_.end(),
                                  [fd](const Watch& watch) { return watch.fd == fd; }),
                   watches_.end());
}

uint64_t EventLoop::at(double when, std::function<void()> action) {
    const uint64_t id = nextTimer_++;
    timers_.emplace(when, Timer{id, std::move(action)});
    return id;
}

void EventLoop::cancel(uint64_t timer) {
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.id == timer) {
            timers_.erase(it);
            return;
        }
    }
}

void EventLoop::reply(ConnectionId id, std::string_view line) {
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    Connection& connection = it->second;
    if (connection.state == State::session) {
        if (!connection.answering || connection.ending) {
            return;
        }
        connection.answering = false;
        queueSessionLine(id, line);
        nextSessionRequest(id);
        return;
    }
    if (connection.state != State::answering) {
        return;
    }
    connection.output.assign(line);
    connection.output += '\n';
    connection.sent = 0;
    connection.state = State::sending;
    connection.deadline = now() + limits_.sendTime;
    // Most replies fit the socket's buffer: sent now, no poll needed.
    sendTo(id);
}

void EventLoop::event(ConnectionId id, std::string_view line) {
    if (isSession(id)) {
        queueSessionLine(id, line);
    }
}

void EventLoop::close(ConnectionId id) {
    connections_.erase(id);
}

bool EventLoop::isSession(ConnectionId id) const {
    auto it = connections_.find(id);
    return it != connections_.end() && it->second.state == State::session && !it->second.ending;
}

void EventLoop::stopAccepting() {
    accepting_ = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
        it = it->second.state == State::reading ? connections_.erase(it) : std::next(it);
    }
}

void EventLoop::run() {
    while (!(quitting_ && !anySending())) {
        round();
    }
}

bool EventLoop::anySending() const {
    return std::any_of(connections_.begin(), connections_.end(), [](const auto& entry) {
        const Connection& connection = entry.second;
        return connection.state == State::sending ||
               (connection.state == State::session && connection.sent < connection.output.size());
    });
}

// Each round: the deadlines and timers first, then what poll found ready
// (the watched descriptors, the stop and the power notices among them, before
// any connection, and the connections waiting to be taken after them), then
// one waiting line of each session that had none this round, and last the
// round's end, where what was asked in it may be answered together. A
// session with many lines waiting gets one a round, so a request on another
// connection waits for at most one request of each session.
void EventLoop::round() {
    ++round_;
    const double before = now();
    expireDeadlines(before);
    fireTimers(before);

    // Which entry of `polled_` stands for what: the watches first, then the
    // listener when it takes connections, then the connections with I/O.
    // The vectors are kept from round to round, so that a round allocates
    // nothing.
    polled_.clear();
    for (const Watch& watch : watches_) {
        polled_.push_back({watch.fd, POLLIN, 0});
    }
    const bool listening = accepting_ && before >= acceptPausedUntil_;
    if (listening) {
        polled_.push_back({listener_, POLLIN, 0});
    }
    polledConnections_.clear();
    for (const auto& [id, connection] : connections_) {
        // A connection that waits for its reply is not polled: the reply is
        // sent when it comes, and a peer gone by then only fails that send.
        if (connection.state == State::answering) {
            continue;
        }
        short events = connection.state == State::reading ? POLLIN : POLLOUT;
        if (connection.state == State::session) {
            // A session is read while it has room for more requests, which
            // also tells when its peer has gone, and written while it has
            // something to send.
            events = 0;
            if (!connection.ending && connection.input.size() < limits_.sessionBacklog) {
                events |= POLLIN;
            }
            if (connection.sent < connection.output.size()) {
                events |= POLLOUT;
            }
            if (events == 0) {
                continue;
            }
        }
        polled_.push_back({connection.fd.get(), events, 0});
        polledConnections_.push_back(id);
    }

    // Lines still waiting in a session: poll only looks what else is ready.
    const int timeout = anyLineWaiting() ? 0 : pollTimeoutMs(before);
    const int ready =
        waitForDescriptors(polled_.data(), static_cast<nfds_t>(polled_.size()), timeout);
    if (ready <= 0) {
        serveWaitingLines();
        requests_.roundEnded();
        return;  // a timeout, or EINTR: the deadlines are looked at again
    }

    // Handlers may watch, unwatch, reply and close: what is ready is noted
    // first, by descriptor and id, and acted on after.
    size_t slot = 0;
    readyWatches_.clear();
    for (const Watch& watch : watches_) {
        if ((polled_[slot++].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readyWatches_.push_back(watch.fd);
        }
    }
    bool listenerReady = false;
    if (listening) {
        listenerReady = (polled_[slot++].revents & POLLIN) != 0;
    }
    readyConnections_.clear();
    readyEvents_.clear();
    for (ConnectionId id : polledConnections_) {
        const short revents = polled_[slot++].revents;
        if (revents != 0) {
            readyConnections_.push_back(id);
            readyEvents_.push_back(revents);
        }
    }

    for (int fd : readyWatches_) {
        // Looked up afresh: an earlier handler may have unwatched it.
        for (const Watch& watch : watches_) {
            if (watch.fd == fd) {
                std::function<void()> onReadable = watch.onReadable;
                onReadable();
                break;
            }
        }
    }
    for (size_t ready = 0; ready < readyConnections_.size(); ++ready) {
        const ConnectionId id = readyConnections_[ready];
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            continue;
        }
        if (it->second.state == State::reading) {
            readFrom(id);
        } else if (it->second.state == State::sending) {
            sendTo(id);
        } else if (it->second.state == State::session) {
            if ((readyEvents_[ready] & POLLOUT) != 0) {
                sendSession(id);
            }
            if ((readyEvents_[ready] & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                connections_.count(id)) {
                readSession(id);
            }
        }
    }
    if (listenerReady && accepting_) {
        acceptWaiting();
        readTakenUnread();
    }
    serveWaitingLines();
    requests_.roundEnded();
}

void EventLoop::serveWaitingLines() {
    waitingSessions_.clear();
    for (const auto& [id, connection] : connections_) {
        if (connection.state == State::session && connection.servedRound != round_) {
            waitingSessions_.push_back(id);
        }
    }
    for (ConnectionId id : waitingSessions_) {
        nextSessionRequest(id);
    }
}

bool EventLoop::anyLineWaiting() const {
    return std::any_of(connections_.begin(), connections_.end(), [this](const auto& entry) {
        const Connection& c = entry.second;
        return c.state == State::session && !c.answering && !c.ending &&
               (c.input.find('\n') != std::string::npos || c.input.size() > limits_.requestBytes);
    });
}

// The connections waiting, a few at most: a client usually sends its request
// with the connection and is served at once, so clients that come together
// are answered in one round (the reports they ask for from one reading).
void EventLoop::acceptWaiting() {
    for (int taken = 0; taken < kMostAcceptsARound && accepting_ && acceptOne(); ++taken) {
    }
}

// True when a connection was taken or refused.
bool EventLoop::acceptOne() {
    for (;;) {
        const int fd = acceptConnection(listener_);
        if (fd >= 0) {
            admit(fd);
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EMFILE || errno == ENFILE) {
            // No descriptor left for it: give up the spare one to take the
            // connection off the queue and close it, so its client hears at
            // once instead of waiting, and the listener does not stay ready
            // for ever. Without a spare, the listener rests a moment.
            if (spare_.valid()) {
                spare_.reset();
                const int refused = acceptConnection(listener_);
                if (refused >= 0) {
                    (void)::close(refused);
                }
                spare_ = openSpare();
                return refused >= 0;
            }
            acceptPausedUntil_ = now() + limits_.acceptPause;
            return false;
        }
        if (!wouldBlock(errno) && errno != ECONNABORTED) {
            acceptPausedUntil_ = now() + limits_.acceptPause;
        }
        return false;
    }
}

void EventLoop::admit(int fd) {
    FileDescriptor connection(fd);
    const std::optional<uid_t> peer = peerEffectiveUid(fd);
    if (!peer || (*peer != allowedUid_ && *peer != 0) ||
        (*peer != 0 && admitsSigned_ && !admitsSigned_(fd))) {
        return;  // closed without a word
    }
    const ConnectionId id = nextConnection_++;
    Connection& entry = connections_[id];
    entry.fd = std::move(connection);
    entry.deadline = now() + limits_.requestTime;
    // The request has usually come with the connection: read it now, and
    // poll only when it has not.
    readFrom(id);
    if (auto it = connections_.find(id);
        it != connections_.end() && it->second.state == State::reading) {
        takenUnread_.push_back(id);
    }
}

// A connection taken in this round whose request had not come yet is read
// once more before the round ends: its client sends right after it
// connects, so the request is mostly there by now, and is answered before
// what the round's end does (a reading for the round's reports) rather than
// after it.
void EventLoop::readTakenUnread() {
    for (ConnectionId id : takenUnread_) {
        if (auto it = connections_.find(id);
            it != connections_.end() && it->second.state == State::reading) {
            readFrom(id);
        }
    }
    takenUnread_.clear();
}

void EventLoop::readFrom(ConnectionId id) {
    Connection& connection = connections_.at(id);
    char chunk[kChunkSize];
    while (connection.input.size() < limits_.requestBytes) {
        const ssize_t n = receiveWithoutWaiting(connection.fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            connection.input.append(chunk, static_cast<size_t>(n));
            if (std::find(chunk, chunk + n, '\n') != chunk + n) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && wouldBlock(errno)) {
            return;  // more may come before the deadline
        }
        break;  // the end of the stream, or an error: what came is the request
    }
    requestComplete(id);
}

void EventLoop::requestComplete(ConnectionId id) {
    Connection& connection = connections_.at(id);
    // Kept whole: should the request open a session, what came after its
    // first line feed is the session's.
    std::string bytes = std::move(connection.input);
    connection.input.clear();
    connection.state = State::answering;
    connection.servedRound = round_;
    // The request is its first line, however the bytes came: what follows
    // its line feed is not part of it, whether it came in the same write or
    // the next (a session's next requests, or nothing a one-shot answers).
    const size_t firstLineEnd = bytes.find('\n');
    const size_t requestEnd = firstLineEnd == std::string::npos ? bytes.size() : firstLineEnd + 1;
    const std::string_view request =
        std::string_view(bytes).substr(0, std::min(requestEnd, limits_.requestBytes));
    Answer answer = requests_.request(id, request);
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    if (answer.opensSession) {
        Connection& session = it->second;
        session.state = State::session;
        session.deadline = 0;
        const size_t lineEnd = bytes.find('\n');
        session.input = lineEnd == std::string::npos ? std::string() : bytes.substr(lineEnd + 1);
        session.answering = !answer.reply.has_value();
        if (answer.reply) {
            queueSessionLine(id, *answer.reply);
        }
        nextSessionRequest(id);
        return;
    }
    if (answer.reply) {
        reply(id, *answer.reply);
    }
}

void EventLoop::sendTo(ConnectionId id) {
    if (flush(connections_.at(id)).outcome == Flushed::Outcome::blocked) {
        return;  // the rest when the socket takes it
    }
    // Sent whole, or the peer has gone: a one-shot connection is done.
    connections_.erase(id);
}

void EventLoop::readSession(ConnectionId id) {
    char chunk[kChunkSize];
    for (;;) {
        Connection& session = connections_.at(id);
        if (session.input.size() >= limits_.sessionBacklog) {
            break;  // the rest when the requests already here are answered
        }
        const ssize_t n = receiveWithoutWaiting(session.fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            session.input.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && wouldBlock(errno)) {
            break;
        }
        // The app closed its end or went: the session is over.
        endSession(id, std::nullopt);
        return;
    }
    nextSessionRequest(id);
}

// One request at a time, in order: the next line waits until the last one's
// reply is on its way, and for the next round once one was handed over in
// this one.
void EventLoop::nextSessionRequest(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    Connection& session = it->second;
    if (session.answering || session.ending || session.servedRound == round_) {
        return;
    }
    const size_t lineEnd = session.input.find('\n');
    const size_t lineLength = lineEnd == std::string::npos ? session.input.size() : lineEnd;
    if (lineLength > limits_.requestBytes) {
        endSession(id, lineTooLong_);
        return;
    }
    if (lineEnd == std::string::npos) {
        return;  // the rest of the line is still to come
    }
    const std::string line = session.input.substr(0, lineEnd);
    session.input.erase(0, lineEnd + 1);
    session.answering = true;
    session.servedRound = round_;
    Answer answer = requests_.request(id, line);
    if (!answer.reply) {
        return;
    }
    it = connections_.find(id);
    if (it == connections_.end() || it->second.ending) {
        return;
    }
    it->second.answering = false;
    queueSessionLine(id, *answer.reply);
}

void EventLoop::queueSessionLine(ConnectionId id, std::string_view line) {
    Connection& session = connections_.at(id);
    session.output.append(line);
    session.output += '\n';
    if (session.output.size() - session.sent > limits_.sessionBacklog) {
        // An app that does not read: the daemon does not keep its lines.
        endSession(id, std::nullopt);
        return;
    }
    sendSession(id);
}

void EventLoop::sendSession(ConnectionId id) {
    Connection& session = connections_.at(id);
    const Flushed flushed = flush(session);
    if (flushed.progressed) {
        session.deadline = 0;  // the time limit is for a send that makes none
    }
    if (flushed.outcome == Flushed::Outcome::blocked) {
        if (session.deadline == 0) {
            session.deadline = now() + limits_.sendTime;
        }
        return;
    }
    if (flushed.outcome == Flushed::Outcome::peerGone) {
        // The app has gone.
        if (session.ending) {
            connections_.erase(id);
        } else {
            endSession(id, std::nullopt);
        }
        return;
    }
    session.output.clear();
    session.sent = 0;
    session.deadline = 0;
    if (session.ending) {
        connections_.erase(id);
    }
}

void EventLoop::endSession(ConnectionId id, std::optional<std::string_view> lastLine) {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.ending) {
        return;
    }
    if (lastLine) {
        // Said before the session goes, then the connection closes.
        it->second.ending = true;
        it->second.output.append(*lastLine);
        it->second.output += '\n';
        sendSession(id);
    } else {
        connections_.erase(it);
    }
    requests_.sessionEnded(id);
}

void EventLoop::expireDeadlines(double now) {
    std::vector<ConnectionId> due;
    for (const auto& [id, connection] : connections_) {
        const bool timed = connection.state == State::session
                               ? connection.deadline > 0
                               : connection.state != State::answering;
        if (timed && now >= connection.deadline) {
            due.push_back(id);
        }
    }
    for (ConnectionId id : due) {
        auto it = connections_.find(id);
        if (it == connections_.end()) {
            continue;
        }
        if (it->second.state == State::reading) {
            // Whatever has come by the deadline is the request.
            requestComplete(id);
        } else if (it->second.state == State::session && !it->second.ending) {
            // A send that made no progress for its whole time.
            endSession(id, std::nullopt);
        } else {
            connections_.erase(it);
        }
    }
}

void EventLoop::fireTimers(double now) {
    while (!timers_.empty() && timers_.begin()->first <= now) {
        std::function<void()> action = std::move(timers_.begin()->second.action);
        timers_.erase(timers_.begin());
        action();
    }
}

int EventLoop::pollTimeoutMs(double now) const {
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [id, connection] : connections_) {
        const bool timed = connection.state == State::session
                               ? connection.deadline > 0
                               : connection.state != State::answering;
        if (timed) {
            next = std::min(next, connection.deadline);
        }
    }
    if (!timers_.empty()) {
        next = std::min(next, timers_.begin()->first);
    }
    if (accepting_ && acceptPausedUntil_ > now) {
        next = std::min(next, acceptPausedUntil_);
    }
    if (std::isinf(next)) {
        return -1;
    }
    const double ms = std::ceil((next - now) * 1000);
    return ms <= 0 ? 0 : static_cast<int>(std::min(ms, 60000.0));
}

}  // namespace fanhelper
