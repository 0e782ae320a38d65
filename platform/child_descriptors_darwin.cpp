#include <fcntl.h>
#include <unistd.h>

#include "platform/child_descriptors.h"

namespace fanhelper {

int keepOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short& flags) {
    // With CLOEXEC_DEFAULT only descriptors named by an action survive; the
    // dup2 actions name 1 and 2, standard input must be named explicitly.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (standardInputSource(STDIN_FILENO) == StandardInputSource::devNull) {
        return posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    return posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
}

}  // namespace fanhelper
