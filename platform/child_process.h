#pragma once

#include <string>
#include <vector>

namespace fanhelper {

/// The outcome of running a program to its end.
struct ChildOutcome {
    bool started = false;    // false: the program could not be started
    int status = -1;         // exit status (128 + signal for a killed child); -1 when not started
    std::string output;      // standard output and error together, raw bytes
    std::string startError;  // description of the start error when !started
};

/// Runs `path` with `arguments` (not including the program path), no shell,
/// inheriting environment, working directory and standard input, with default
/// signal dispositions and none of the caller's other descriptors. One pipe
/// takes both output streams; it is read to its end before the child is waited
/// for.
ChildOutcome runChild(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace fanhelper
