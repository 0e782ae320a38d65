/*
 * Keeps the set of open connection handles for the simulated user clients: open() adds a handle,
 * exchange() passes a request on to the subclass's exchangeOpen() only while its handle is in the
 * set, and close() takes it out.
 */
#include "sim/simulated_transport.h"
#include "platform/print_error.h"

#include <unistd.h>

#include <string>

#include "sim/simulator_messages.h"
#include "sim/user_client.h"
#include "smc/parameter_block.h"

namespace fanhelper {

SmcTransport::OpenOutcome SimulatedTransport::open() {
    uint32_t connection = ++nextConnection_;
    open_.insert(connection);
    return OpenOutcome{true, 0, connection};
}

int32_t SimulatedTransport::exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                                     size_t& replySize) {
    if (open_.count(connection) == 0) {
        printDiagnostic(std::string(simulator_messages::kPrefix) +
                        simulator_messages::notOpen(connection));
        return kIOReturnNotOpen;
    }
    return exchangeOpen(request, reply, replySize);
}

void SimulatedTransport::close(uint32_t connection) {
    open_.erase(connection);
}

bool rootForPrivilegedWrite(const Bytes& request) {
    // The size test comes first, so the command byte is read only from a block of full length.
    const bool write = request.size() == static_cast<size_t>(smcSize) &&
                       request[block::commandOffset] == kSMCWriteBytes;
    return !write || geteuid() == 0;
}

}  // namespace fanhelper
