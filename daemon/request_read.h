#pragma once

#include <cstddef>

#include "platform/bytes.h"

namespace fanhelper {

/// The request on connection `fd`: the bytes up to and including the chunk
/// (of at most 1024 bytes) that holds the first line feed, or up to the end
/// of the stream or an error, cut to `limit` bytes. Whatever has come by
/// `deadline` (on the current clock) is the request, however slowly the
/// bytes arrive, so no client holds the daemon longer. The read also ends as
/// soon as `wakeFd` (when not -1) becomes readable: a stop request must not
/// wait for a slow client. Never fails.
Bytes readRequest(int fd, size_t limit, double deadline, int wakeFd = -1);

}  // namespace fanhelper
