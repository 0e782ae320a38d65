#include "perf/process_priority.h"

namespace fanhelper {

// Linux stores 19 when asked for anything higher (PRIO_MAX is 20 there too,
// but the top nice value is 19).
int32_t platformHighestNice() {
    return 19;
}

}  // namespace fanhelper
