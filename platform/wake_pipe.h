#pragma once

#include "platform/file_descriptor.h"

namespace fanhelper {

/// A pipe that one thread writes a byte into so that another, waiting in
/// poll(2) on its reading end, wakes up: the same on every platform, and
/// without the race of testing a flag just before blocking. Both ends are
/// non-blocking and close-on-exec. A full pipe loses nothing: the reader
/// wakes anyway and then looks at what changed.
class WakePipe {
  public:
    /// Opens the pipe; valid() is false when it could not be opened.
    WakePipe();

    bool valid() const { return readEnd_.valid() && writeEnd_.valid(); }
    /// The descriptor to poll for POLLIN.
    int readDescriptor() const { return readEnd_.get(); }
    /// Makes the reading end readable (async-signal-safe, any thread).
    void notify() const;
    /// Reads every byte that is there, so that the next poll waits again.
    void drain() const;

  private:
    FileDescriptor readEnd_;
    FileDescriptor writeEnd_;
};

}  // namespace fanhelper
