#include "platform/child_descriptors.h"

namespace fanhelper {

int keepOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short& flags) {
    // With CLOEXEC_DEFAULT only descriptors named by an action survive; the
    // dup2 actions name 1 and 2, standard input must be named explicitly.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    return posix_spawn_file_actions_addinherit_np(&actions, 0);
}

}  // namespace fanhelper
