/*
 * Answers SMC requests from one in-memory machine and records the writes it accepted. Connections
 * made by opener() end in exchangeOpen(), while the schedule changes keys directly through key()
 * and put(). A key that does not exist makes those two throw, whereas read() gives nothing.
 */
#include "tests/interleaving/shared_machine.h"

#include <stdexcept>

#include "platform/clock.h"
#include "sim/machine_parser.h"
#include "sim/user_client.h"
#include "smc/parameter_block.h"
#include "smc/smc.h"

namespace fanhelper::interleaving {

SharedMachine::SharedMachine(const std::string& text, Scheduler& scheduler)
    : scheduler_(scheduler) {
    auto parsed = parseMachineText(text, "<schedule>");
    if (!parsed) {
        throw std::runtime_error(parsed.error().diagnostic());
    }
    machine_ = std::move(parsed).value().machine;
    // The schedule runs as any user: privilege is not what it is about.
    machine_.privilegedWrites = false;
}

SmcOpener SharedMachine::opener(const std::shared_ptr<SharedMachine>& machine) {
    return [machine]() -> std::shared_ptr<SMC> {
        return SMC::create(std::static_pointer_cast<SmcTransport>(machine));
    };
}

SimulatedKey& SharedMachine::key(const std::string& name) {
    SimulatedKey* found = machine_.find(name);
    if (found == nullptr) {
        throw std::runtime_error("no key " + name);
    }
    return *found;
}

std::optional<double> SharedMachine::read(const std::string& name) const {
    const SimulatedKey* found = machine_.find(name);
    return found ? machine_.visibleNumber(*found, now()) : std::nullopt;
}

void SharedMachine::put(const std::string& name, double value) {
    SimulatedKey& target = key(name);
    std::optional<Bytes> bytes = encodeNumber(target.typeName, value);
    if (!bytes) {
        throw std::runtime_error("cannot encode " + name);
    }
    bytes->resize(target.size, 0);
    target.value = *bytes;
    // A delayed write still waiting would otherwise show later and replace this value.
    target.pending.reset();
}

int32_t SharedMachine::exchangeOpen(const Bytes& request, Bytes& reply, size_t& replySize) {
    // The step comes before the request is answered, so the loop or an action may change the
    // machine first; the loop's own exchanges take no step.
    if (scheduler_.onJobThread()) {
        scheduler_.jobStep();
    }
    const int32_t code = answerRequest(machine_, request, reply, replySize, true, now()).returnCode;
    if (request[block::commandOffset] == kSMCWriteBytes) {
        const std::string name = requestKeyText(request);
        // Refused by the call or by the result byte, a write leaves the earlier record as it was.
        if (code == 0 && reply[block::resultOffset] == 0) {
            writes_[name] = Writes{now(), request[block::valueOffset]};
        }
    }

    return code;
}

}  // namespace fanhelper::interleaving
