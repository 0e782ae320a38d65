#pragma once

#include <spawn.h>

namespace fanhelper {

/// Arranges that a child started with `actions` keeps only
/// its standard descriptors 0, 1 and 2. Every descriptor this program opens is
/// close-on-exec already; this also covers one that some library opened
/// without the flag, so a child never holds a daemon socket. Call after the
/// actions that set up descriptors 0 to 2; `flags` are the spawn flags that
/// will be passed to posix_spawnattr_setflags. Returns 0 or an errno value.
int keepOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short& flags);

}  // namespace fanhelper
