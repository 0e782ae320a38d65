#include "platform/process_memory.h"

namespace fanhelper {

// The system allocator keeps no arena per thread.
void useOneMallocArena() {}

}  // namespace fanhelper
