// Placeholders so the program links while this area is being written; each
// definition moves to its real source file and leaves this one.
#include "perf/low_power_mode.h"
#include "perf/performance_mode.h"

namespace fanhelper {
int restorePerformanceEntries() {
    return 0;
}
std::string applyPerformance(const std::vector<int32_t>&) {
    return "OK perf_on lowered=0 pids=";
}
std::string setLowPowerMode(bool) {
    return "ERROR lowpower_failed ";
}
}  // namespace fanhelper
