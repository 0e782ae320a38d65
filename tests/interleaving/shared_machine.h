#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/worker/smc_opener.h"
#include "sim/machine.h"
#include "sim/simulated_transport.h"
#include "tests/interleaving/scheduler.h"

namespace fanhelper::interleaving {

/// One simulated machine in memory that every SMC connection of the daemon
/// shares (the loop's, the curves', each fan job's), as the kernel's one SMC
/// is shared, and that the schedule reaches into as another process or a
/// fault would. Each exchange of a fan job is a step of the scheduler, so
/// the loop may act between two writes of a job.
class SharedMachine final : public SimulatedTransport {
  public:
    /// `text` is a machine file's; its writes are open to every user.
    SharedMachine(const std::string& text, Scheduler& scheduler);

    /// Opens a connection of its own on this machine each time.
    static SmcOpener opener(const std::shared_ptr<SharedMachine>& machine);

    Machine& machine() { return machine_; }
    bool has(const std::string& name) const { return machine_.find(name) != nullptr; }
    SimulatedKey& key(const std::string& name);
    /// What a read of `name` would see now.
    std::optional<double> read(const std::string& name) const;
    /// Another process's write that takes at once (no lock, no delay).
    void put(const std::string& name, double value);
    /// The writes through the SMC of one key: when one last took (stored, or
    /// waiting to show) and what it wrote.
    struct Writes {
        std::optional<double> tookAt;
        std::optional<double> value;
    };
    Writes writes(const std::string& name) const {
        auto it = writes_.find(name);
        return it == writes_.end() ? Writes{} : it->second;
    }

    std::optional<std::string> machineModel() const override { return machine_.model; }

  protected:
    int32_t exchangeOpen(const Bytes& request, Bytes& reply, size_t& replySize) override;

  private:
    Machine machine_;
    Scheduler& scheduler_;
    std::map<std::string, Writes> writes_;
};

}  // namespace fanhelper::interleaving
