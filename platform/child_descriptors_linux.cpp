/*
 * Has the child close descriptors 3 and up, after dup2 actions added earlier have used them.
 */
#include "platform/child_descriptors.h"

namespace fanhelper {

int keepOnlyStandardDescriptors(posix_spawn_file_actions_t& actions, short&) {
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3);
}

}  // namespace fanhelper
