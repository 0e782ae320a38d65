#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"

namespace fanhelper {

/// A client's connection to the daemon that trades whole lines: one request
/// and its reply, or a session's requests, replies and events. Unlike
/// FanDaemonClient's one exchange it tells a socket nobody listens on apart
/// from a daemon that closed the connection without a word (it admits
/// another user), and it can wait on a second descriptor (a stop request).
class DaemonLineConnection {
  public:
    /// How opening went: connected; nothing listens there (no socket, or
    /// nobody accepts on it); or the socket is there and this user may not
    /// use it (the daemon's socket belongs to the user it admits).
    enum class Opening { connected, noDaemon, notPermitted };

    /// What a wait for the next line ended with.
    enum class Ending { line, closed, stopped, timedOut, failed };
    struct Next {
        Ending ending = Ending::failed;
        std::string line;  // without its line feed (and a CR before it)
    };

    /// The longest line the daemon's replies and events usually come in.
    static constexpr std::size_t kDefaultLineLimit = 64 * 1024;

    /// `lineLimit`: the longest line this connection takes (a HISTORY reply
    /// of a day is far longer than any other).
    explicit DaemonLineConnection(std::size_t lineLimit = kDefaultLineLimit)
        : lineLimit_(lineLimit) {}

    /// Connects to the daemon's socket at `socketPath`.
    Opening open(const std::string& socketPath);

    /// Sends `line` and a line feed. False when the daemon has gone.
    bool sendLine(std::string_view line);

    /// Tells the daemon that no more requests come (half-close).
    void finishSending();

    /// Waits for the next whole line, at most `timeoutMilliseconds` (-1: no
    /// limit), or until `stopDescriptor` (when not -1) turns readable. A line
    /// longer than the connection's limit ends as failed.
    Next nextLine(int timeoutMilliseconds, int stopDescriptor = -1);

  private:
    std::size_t lineLimit_;
    FileDescriptor socket_;
    std::string received_;
};

}  // namespace fanhelper
