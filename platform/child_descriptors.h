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

/// Where a child's standard input comes from.
enum class StandardInputSource {
    inherited,  // this process's descriptor `fd`
    devNull,    // `fd` is closed here: /dev/null is opened in its place
};

/// The source for a child's standard input when this process's standard input
/// is `fd` (0 outside tests). Darwin's spawn fails with EBADF when asked to
/// keep a descriptor that is not open.
StandardInputSource standardInputSource(int fd);

}  // namespace fanhelper
