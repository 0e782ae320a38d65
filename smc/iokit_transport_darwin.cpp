#include <IOKit/IOKitLib.h>

#include <algorithm>

#include "smc/parameter_block.h"
#include "smc/smc.h"

namespace fanhelper {

namespace {

constexpr const char* kSMCServiceName = "AppleSMC";
// The AppleSMC user client has a single connection type.
constexpr uint32_t kSMCConnectionType = 0;

/// The AppleSMC kernel service's user client, one IOKit call per operation.
class IOKitTransport final : public SmcTransport {
  public:
    OpenOutcome open() override {
        OpenOutcome outcome;
        // IOServiceGetMatchingService consumes the matching dictionary, so it
        // is not released here.
        CFMutableDictionaryRef matching = IOServiceMatching(kSMCServiceName);
        if (matching == nullptr) {
            return outcome;
        }
        io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, matching);
        if (service == 0) {
            return outcome;
        }
        outcome.serviceFound = true;
        io_connect_t connection = 0;
        outcome.returnCode =
            IOServiceOpen(service, mach_task_self(), kSMCConnectionType, &connection);
        // The connection keeps its own reference to the service; ours goes
        // whether the open worked or not.
        IOObjectRelease(service);
        outcome.connection = connection;
        return outcome;
    }

    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override {
        // The kernel writes up to replySize bytes into the reply buffer.
        if (reply.size() < replySize) {
            reply.resize(replySize, 0);
        }
        return IOConnectCallStructMethod(connection, kSMCMethodSelector, request.data(),
                                         request.size(), reply.data(), &replySize);
    }

    void close(uint32_t connection) override { IOServiceClose(connection); }
};

}  // namespace

std::shared_ptr<SmcTransport> makePlatformTransport() {
    return std::make_shared<IOKitTransport>();
}

}  // namespace fanhelper
