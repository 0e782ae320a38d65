#pragma once

#include <memory>
#include <string>

#include "smc/smc_transport.h"

namespace fanhelper {

/// `inner` with every exchange logged to the file at `path`, appended as one
/// line "<command> <key> <result>": command info, read, write (or the command
/// byte in decimal), the key's four characters, and the reply's result byte
/// as 0xhh, or "call-error=0xhhhhhhhh" when the exchange itself failed. Each
/// line is a single append, so several processes can trace into one file.
/// When the file cannot be opened, one line on standard error says so and
/// `inner` runs untraced.
std::shared_ptr<SmcTransport> traceExchanges(std::shared_ptr<SmcTransport> inner,
                                             const std::string& path);

}  // namespace fanhelper
