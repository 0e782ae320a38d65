#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "smc/smc.h"

namespace fanhelper::testing {

/// Passes every exchange on to another transport and records its command and
/// key, to show which keys an operation touched and that it wrote nothing.
class RecordingTransport final : public SmcTransport {
  public:
    struct Exchange {
        uint8_t command = 0;
        std::string key;
    };

    explicit RecordingTransport(std::shared_ptr<SmcTransport> inner) : inner_(std::move(inner)) {}

    OpenOutcome open() override { return inner_->open(); }
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override;
    void close(uint32_t connection) override { inner_->close(connection); }
    std::optional<std::string> machineModel() const override { return inner_->machineModel(); }

    const std::vector<Exchange>& log() const { return log_; }
    void clearLog() { log_.clear(); }
    /// The keys of the exchanges with `command`, in order.
    std::vector<std::string> keysOf(uint8_t command) const;

  private:
    std::shared_ptr<SmcTransport> inner_;
    std::vector<Exchange> log_;
};

/// An SMC over a simulated machine parsed from `text` (the machine-file
/// format), with every exchange recorded. Fails the test when the text does
/// not parse.
struct MachineFixture {
    explicit MachineFixture(const std::string& text);

    std::shared_ptr<RecordingTransport> recorder;
    std::shared_ptr<SMC> smc;
};

/// One key line of a machine file: a four-byte float key holding `value`.
std::string floatKey(const std::string& name, double value = 1000);

}  // namespace fanhelper::testing
