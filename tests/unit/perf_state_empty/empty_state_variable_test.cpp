// The state file's path is fixed at its first use in a process, so the empty
// TARNWICK_PERF_STATE needs a test program of its own. An empty value is a
// value: it must not fall back to the file in /var/run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "perf/performance_mode.h"

namespace fanhelper {
namespace {

class EmptyStateVariable final : public ::testing::Environment {
  public:
    void SetUp() override { setenv("TARNWICK_PERF_STATE", "", 1); }
};

[[maybe_unused]] const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new EmptyStateVariable);

TEST(PerfStatePath, AnEmptyVariableIsAnEmptyPathNotTheDefault) {
    // Only the path is asked for: were it the default, reading or restoring
    // would reach the machine's own /var/run.
    EXPECT_EQ(perfStatePath(), "");
}

}  // namespace
}  // namespace fanhelper
