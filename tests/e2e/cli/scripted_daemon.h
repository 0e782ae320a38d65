#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"

namespace fanhelper::testing {

/// A stand-in for the daemon on a real UNIX socket that answers each request
/// line with the reply given for its first word ("ERROR unknown_command" for
/// any other), one connection after another. A connection that sends WATCH is
/// then sent `event` as an EVENT line every 100 ms, between its replies.
class ScriptedDaemon {
  public:
    ScriptedDaemon(std::string socketPath, std::map<std::string, std::string> replies,
                   std::string event = {});
    ~ScriptedDaemon();
    ScriptedDaemon(const ScriptedDaemon&) = delete;
    ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

    const std::string& socketPath() const { return socketPath_; }
    /// Every request line received so far, in order.
    std::vector<std::string> requests() const;

  private:
    void serve();
    void serveConnection(int fd);
    std::string replyTo(const std::string& line) const;

    std::string socketPath_;
    std::map<std::string, std::string> replies_;
    std::string event_;
    FileDescriptor listener_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;  // under mutex_
    std::thread thread_;                 // last: it uses everything above
};

}  // namespace fanhelper::testing
