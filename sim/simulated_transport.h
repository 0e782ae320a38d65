#pragma once

#include <cstdint>
#include <set>

#include "smc/smc_transport.h"

namespace fanhelper {

/// What every simulated user client shares: the service always exists, open
/// hands out non-zero connection handles, and an exchange on a handle that is
/// not open fails with kIOReturnNotOpen.
class SimulatedTransport : public SmcTransport {
  public:
    OpenOutcome open() override;
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override;
    void close(uint32_t connection) override;

  protected:
    /// Answers one block on an open connection; returns the IOKit return code.
    virtual int32_t exchangeOpen(const Bytes& request, Bytes& reply, size_t& replySize) = 0;

  private:
    std::set<uint32_t> open_;
    uint32_t nextConnection_ = 0x5100;
};

/// True when the calling process's effective uid is 0, the test the kernel
/// makes for a privileged SMC write; asked of the system only when `request`
/// is a write, the one command the answer matters to (true otherwise).
bool rootForPrivilegedWrite(const Bytes& request);

}  // namespace fanhelper
