#include <malloc.h>

#include "platform/process_memory.h"

namespace fanhelper {

void useOneMallocArena() {
    // The daemon's threads allocate little and seldom at once: sharing the
    // main arena costs them nothing measurable.
    (void)mallopt(M_ARENA_MAX, 1);
}

}  // namespace fanhelper
