#include "perf/process_priority.h"

namespace fanhelper {

// setpriority(2) limits the value to PRIO_MAX, which is 20.
int32_t platformHighestNice() {
    return 20;
}

}  // namespace fanhelper
