#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "smc/smc_transport.h"

namespace fanhelper::testing {

/// Passes every call to `inner` and counts the exchanges, so that a test or
/// a benchmark sees how many SMC round trips a piece of work costs. With
/// `failAt` set, that exchange (as counted) fails as a call with `failWith`
/// and reaches nothing: one transient failure.
class CountingTransport final : public SmcTransport {
  public:
    explicit CountingTransport(std::shared_ptr<SmcTransport> inner) : inner_(std::move(inner)) {}
    OpenOutcome open() override { return inner_->open(); }
    void close(uint32_t connection) override { inner_->close(connection); }
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override {
        if (++exchanges == failAt) {
            return failWith;
        }
        return inner_->exchange(connection, request, reply, replySize);
    }
    long exchanges = 0;
    long failAt = 0;
    int32_t failWith = static_cast<int32_t>(0xe00002bc);  // kIOReturnError

  private:
    std::shared_ptr<SmcTransport> inner_;
};

}  // namespace fanhelper::testing
