#pragma once

#include <sys/types.h>
#include <optional>

namespace fanhelper {

/// The effective user id of the process at the other end of a connected
/// UNIX-domain socket (getpeereid on macOS, SO_PEERCRED on Linux).
std::optional<uid_t> peerEffectiveUid(int fd);

}  // namespace fanhelper
