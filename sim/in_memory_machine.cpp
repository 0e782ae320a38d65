/*
 * Simulates a machine held in memory: the text is parsed once, and each exchange is answered from
 * the resulting Machine. State changed by one exchange is seen by the next and is gone with the
 * transport.
 */
#include "platform/clock.h"
#include "sim/machine_parser.h"
#include "sim/simulated_machine.h"
#include "sim/simulated_transport.h"
#include "sim/simulator_messages.h"
#include "sim/user_client.h"

namespace fanhelper {

namespace {

class InMemoryMachine final : public SimulatedTransport {
  public:
    explicit InMemoryMachine(Machine machine) : machine_(std::move(machine)) {}

    std::optional<std::string> machineModel() const override { return machine_.model; }

  protected:
    int32_t exchangeOpen(const Bytes& request, Bytes& reply, size_t& replySize) override {
        // Only the return code is needed; the outcome's changed and anchored keys serve a
        // transport that saves them to a file.
        return answerRequest(machine_, request, reply, replySize, rootForPrivilegedWrite(request),
                             now())
            .returnCode;
    }

  private:
    Machine machine_;
};

}  // namespace

std::string MachineFileError::diagnostic() const {
    std::string where = line > 0 ? file + ":" + std::to_string(line) : file;
    return std::string(simulator_messages::kPrefix) + where + ": " + problem;
}

Result<std::shared_ptr<SmcTransport>, MachineFileError> makeInMemoryMachine(
    const std::string& text, const std::string& name) {
    Result<MachineDocument, MachineFileError> parsed = parseMachineText(text, name);
    if (!parsed) {
        return parsed.error();
    }
    return std::shared_ptr<SmcTransport>(
        std::make_shared<InMemoryMachine>(std::move(parsed).value().machine));
}

}  // namespace fanhelper
