#pragma once

#include <sys/types.h>

#include <string>

namespace fanhelper::testing {

/// The nice value of process `pid` of this test's own pid namespace; a
/// failed lookup fails the test.
int niceOf(pid_t pid);

/// The nice value in the text of a /proc/PID/stat file, for a process that
/// only its own namespace's /proc can name.
int niceFromStat(const std::string& stat);

}  // namespace fanhelper::testing
