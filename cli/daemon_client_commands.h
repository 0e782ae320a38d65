#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_status.h"
#include "platform/result.h"

namespace fanhelper {

/// The command line as the daemon's client: run as the allowed user, these
/// reach the daemon over its socket (`--socket PATH`, else the installed
/// one). A reply `OK ...` is printed and exits 0, `ERROR ...` exits 3; when
/// no daemon answers, one line says how to install it (exit 69).

/// `held`: the daemon's HELD reply.
ExitStatus heldCommand(const std::vector<std::string>& arguments);

/// `guard`: the daemon's GUARD reply (its thermal guard's state).
ExitStatus guardCommand(const std::vector<std::string>& arguments);

/// `watch [seconds]`: a session that watches the fans every `seconds` (1 to
/// 60, default 2): one block per event, drawn over the last one on a
/// terminal, plain lines otherwise. Ctrl-C ends it (by that signal).
ExitStatus watchCommand(const std::vector<std::string>& arguments);

/// The arguments after the command's word, without `--socket` and its path.
std::vector<std::string> wordsBesideSocket(const std::vector<std::string>& arguments);

/// Sends `request` to the daemon at the socket `arguments` name (`--socket
/// PATH`, else the installed one) on a connection of its own, as `held` does,
/// and waits for its reply of at most `lineLimit` bytes. The `OK` line, or the
/// status to end with once the line that says why is printed: 69 when no
/// daemon answers or it admits another user, 3 on its ERROR.
Result<std::string, ExitStatus> askDaemon(const std::vector<std::string>& arguments,
                                          std::string_view request, std::size_t lineLimit);

}  // namespace fanhelper
