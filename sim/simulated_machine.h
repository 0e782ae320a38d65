#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "smc/smc_transport.h"

namespace fanhelper {

/// A machine-file problem: where it is and what is wrong. `line` is 0 when the
/// problem is not tied to a line (the file cannot be read at all).
struct MachineFileError {
    std::string file;
    int line = 0;
    std::string problem;

    /// One diagnostic line, without a line feed, naming file, line and problem.
    std::string diagnostic() const;
};

/// The text of the built-in default machine (an Apple-silicon-style two-fan
/// machine whose mode keys take only after Ftst is set).
const std::string& defaultMachineText();

/// A simulated SMC user client over a machine held in memory, parsed from
/// `text` (`name` is used in diagnostics). Time-based fields use the clock seam.
Result<std::shared_ptr<SmcTransport>, MachineFileError> makeInMemoryMachine(
    const std::string& text, const std::string& name = "<memory>");

/// A simulated SMC user client over the machine file at `path`, shared with
/// every other process that opens the same file: each exchange sees all writes
/// made before it; writes are atomic and serialised by a lock. A missing file
/// is created from the default machine.
Result<std::shared_ptr<SmcTransport>, MachineFileError> openMachineFile(const std::string& path);

}  // namespace fanhelper
