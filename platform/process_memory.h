#pragma once

namespace fanhelper {

/// For a process that stays resident (the daemon), called once at its start
/// before any other thread exists: every thread allocates from one malloc
/// arena instead of one each (glibc gives each thread that allocates an
/// arena of its own, whose pages stay with the process). Nothing where the
/// allocator keeps no arena per thread.
void useOneMallocArena();

}  // namespace fanhelper
