#pragma once

namespace fanhelper {

/// What openClosedStandardStreams found.
struct StandardStreams {
    /// Standard output was closed on entry: a result line can reach no one.
    bool outputWasClosed = false;
    /// False when a closed standard descriptor could not be given /dev/null.
    bool usable = true;
};

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
/// no file opened later takes its number: a result line printed to a closed
/// standard output would otherwise land in whatever file got descriptor 1.
/// Call it first thing, before anything opens a file.
StandardStreams openClosedStandardStreams();

/// Flushes standard output; false when anything printed there could not be
/// written (a full disk, a closed pipe, a bad descriptor).
bool flushStandardOutput();

}  // namespace fanhelper
