#include "tests/support/process_nice.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <sstream>

namespace fanhelper::testing {

int niceOf(pid_t pid) {
    // -1 is a valid nice value, so only errno tells a failure apart.
    errno = 0;
    int value = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
    EXPECT_EQ(errno, 0) << "pid " << pid;
    return value;
}

int niceFromStat(const std::string& stat) {
    // The name in parentheses may hold blanks; the fields after it do not.
    // State is field 3 of stat, nice is field 19.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 19; ++i) {
        fields >> field;
    }
    return std::stoi(field);
}

}  // namespace fanhelper::testing
