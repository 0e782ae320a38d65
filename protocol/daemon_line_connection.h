#pragma once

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

    /// Connects to the daemon's socket at `socketPath`.
    Opening open(const std::string& socketPath);

    /// Sends `line` and a line feed. False when the daemon has gone.
    bool sendLine(std::string_view line);

    /// Tells the daemon that no more requests come (half-close).
    void finishSending();

    /// Waits for the next whole line, at most `timeoutMilliseconds` (-1: no
    /// limit), or until `stopDescriptor` (when not -1) turns readable. A line
    /// longer than 64 KiB ends as failed.
    Next nextLine(int timeoutMilliseconds, int stopDescriptor = -1);

  private:
    FileDescriptor socket_;
    std::string received_;
};

}  // namespace fanhelper
