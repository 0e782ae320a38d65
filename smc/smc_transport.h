#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <unistd.h>

#include "smc/codecs.h"

namespace fanhelper {

/// The seam between the SMC class and the kernel: open the service, exchange
/// one 80-byte parameter block, close. The real transport is made of IOKit
/// calls (Apple builds only); the simulated machine plays the user client.
class SmcTransport {
  public:
    virtual ~SmcTransport() = default;

    struct OpenOutcome {
        bool serviceFound = false;  // false: no "AppleSMC" service
        int32_t returnCode = 0;     // of the open call; 0 means success
        uint32_t connection = 0;    // 0 means none
    };

    /// Finds the service and opens a connection to it (connection type 0),
    /// releasing the service handle whatever the outcome.
    virtual OpenOutcome open() = 0;

    /// Exchanges one block over `connection` with method selector 2.
    /// `reply` arrives as 80 zero bytes and `replySize` as 80; on return they
    /// hold what the service answered. Returns the IOKit return code.
    virtual int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                             size_t& replySize) = 0;

    /// Closes a connection that open() returned.
    virtual void close(uint32_t connection) = 0;

    /// The model the reports show instead of the machine's own, if any (the
    /// simulated machine's `model`). The real transport has none.
    virtual std::optional<std::string> machineModel() const { return std::nullopt; }

    /// Whether the caller runs as root at this moment, asked when the system
    /// refuses an exchange for lack of privilege: a refusal to root is the
    /// system withholding the key, one to anyone else asks for root. A test
    /// double may answer as it pleases.
    virtual bool callerIsRoot() const { return geteuid() == 0; }
};

}  // namespace fanhelper
