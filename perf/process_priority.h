#pragma once

#include <cstdint>
#include <optional>

namespace fanhelper {

/// The process calls performance mode makes, behind one small interface so
/// that its plan can be tested on its own; the real one uses getpriority,
/// setpriority, kill and getpid.
class ProcessPriority {
  public:
    virtual ~ProcessPriority() = default;

    /// The nice value of `pid`, or nothing when getpriority reports an error
    /// through errno (a genuine -1 is a value).
    virtual std::optional<int32_t> niceValue(int32_t pid) = 0;
    /// Sets the nice value; true when setpriority succeeded. The platform may
    /// cap the value (Linux stores 19 when asked for 20).
    virtual bool setNiceValue(int32_t pid, int32_t nice) = 0;
    /// True when `pid` names an existing process (kill with signal 0).
    virtual bool exists(int32_t pid) = 0;
    /// This process's own pid.
    virtual int32_t ownPid() = 0;
    /// The highest nice value the platform stores: 20 on macOS, 19 on Linux.
    virtual int32_t highestNice() = 0;
};

/// The platform's highest nice value.
int32_t platformHighestNice();

/// The real calls.
ProcessPriority& systemProcessPriority();

}  // namespace fanhelper
