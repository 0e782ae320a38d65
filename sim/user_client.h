#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "smc/codecs.h"

namespace fanhelper {

/// IOKit return codes the simulated user client answers besides success and
/// kIONotPrivileged.
inline constexpr int32_t kIOReturnBadArgument = static_cast<int32_t>(0xE00002C2);
inline constexpr int32_t kIOReturnNotOpen = static_cast<int32_t>(0xE00002CD);
inline constexpr int32_t kIOReturnIOError = static_cast<int32_t>(0xE00002CA);

/// What one exchange did besides filling the reply.
struct ExchangeOutcome {
    int32_t returnCode = 0;
    /// Index into machine.keys of a key whose stored state the exchange
    /// changed: a write, or a read that a pending reclaim counts.
    std::optional<size_t> changedKey;
    /// Keys that follow the written key at a rate, anchored at the write.
    std::vector<size_t> anchoredKeys;
};

/// Answers one parameter block the way the kernel's SMC user client does:
/// key information (9), read (5), write (6) and key from index (8, over the
/// machine's sorted key table; result byte 0xb8 past its end), result byte
/// 0x84 for a key that is not listed, and the faults the machine configures. A block whose
/// layout is wrong is answered with kIOReturnBadArgument and one line on
/// standard error that says what was wrong. `callerIsRoot` is the caller's
/// effective uid test; `at` is the current time on the clock seam.
ExchangeOutcome answerRequest(Machine& machine, const Bytes& request, Bytes& reply,
                              size_t& replySize, bool callerIsRoot, double at);

/// Whether answering `request` may change the machine's stored state: every
/// write, and a read of a key whose written mode waits to be taken back.
bool mayChangeState(const Machine& machine, const Bytes& request);

/// A command byte as text for messages and traces: "info", "read", "write",
/// "index", or the byte in decimal.
std::string commandName(uint8_t command);

/// A key or type code as text for messages: its four characters, or the code
/// in hexadecimal when they are not printable.
std::string codeText(uint32_t code);

/// The key of a request block as text for messages (as codeText()).
std::string requestKeyText(const Bytes& request);

}  // namespace fanhelper
