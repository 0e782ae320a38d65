/*
 * Wraps a transport so that each exchange also appends a line with its command, key and result to
 * a file. traceExchanges opens the file and builds the wrapper; if the file cannot be used, it
 * prints a diagnostic and hands back the inner transport, so the work goes on untraced. The
 * wrapper passes calls through and leaves the inner transport's code and reply unchanged.
 */
#include "sim/exchange_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_descriptor.h"
#include "platform/print_error.h"
#include "sim/simulator_messages.h"
#include "sim/user_client.h"
#include "smc/parameter_block.h"

namespace fanhelper {

namespace {

// A request that ends before its command byte shows as "?", so a malformed one still gets a line.
std::string commandText(const Bytes& request) {
    if (request.size() <= static_cast<size_t>(block::commandOffset)) {
        return "?";
    }
    return commandName(request[block::commandOffset]);
}

// Keeps the inner transport and the trace descriptor for as long as it lives. Opening, closing and
// asking for the model are passed on without a line.
class TracingTransport final : public SmcTransport {
  public:
    TracingTransport(std::shared_ptr<SmcTransport> inner, FileDescriptor fd)
        : inner_(std::move(inner)), fd_(std::move(fd)) {}

    OpenOutcome open() override { return inner_->open(); }
    void close(uint32_t connection) override { inner_->close(connection); }
    std::optional<std::string> machineModel() const override { return inner_->machineModel(); }

    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override {
        int32_t code = inner_->exchange(connection, request, reply, replySize);
        // The longest text, "call-error=0x" and eight hex digits, needs 22 bytes with its NUL.
        char result[32];
        // A nonzero code means the call itself failed, so the reply is not consulted; a code of -1
        // shows as call-error=0xffffffff. Otherwise the reply's result byte is shown, if the reply
        // reaches that far.
        if (code != 0) {
            std::snprintf(result, sizeof result, "call-error=0x%08x", static_cast<uint32_t>(code));
        } else if (reply.size() > static_cast<size_t>(block::resultOffset)) {
            std::snprintf(result, sizeof result, "0x%02x", reply[block::resultOffset]);
        } else {
            std::snprintf(result, sizeof result, "short-reply");
        }
        std::string key = request.size() >= 4 ? requestKeyText(request) : "?";
        // The size test makes sure that all four bytes of the index are there before get32 reads
        // them.
        if (request.size() >= static_cast<size_t>(block::keyIndexOffset + 4) &&
            request[block::commandOffset] == kSMCGetKeyFromIndex) {
            // A key-from-index request names no key; its index says which.
            key = std::to_string(get32(request, block::keyIndexOffset));
        }
        std::string line = commandText(request) + " " + key + " " + result + "\n";
        // One write() per line: O_APPEND keeps lines of several processes whole.
        (void)::write(fd_.get(), line.data(), line.size());
        // A failed write costs only trace text: the caller still gets the exchange's own code.
        return code;
    }

  private:
    std::shared_ptr<SmcTransport> inner_;
    FileDescriptor fd_;
};

}  // namespace

std::shared_ptr<SmcTransport> traceExchanges(std::shared_ptr<SmcTransport> inner,
                                             const std::string& path) {
    // O_NONBLOCK: a FIFO at the path must not hang the command until a reader
    // comes; it is refused below, as is anything that is not a regular file,
    // since each exchange's write must not wait either.
    FileDescriptor fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644));
    // A FIFO without a reader already fails here, with ENXIO; one that has a reader opens and is
    // caught by the file type test.
    if (!fd.valid()) {
        printDiagnostic(std::string(simulator_messages::kPrefix) +
                        simulator_messages::cannotTrace(path, std::strerror(errno)));
        return inner;
    }
    struct stat info {};
    // Asking the open descriptor rather than the path checks the very file that will be written,
    // even if the path is replaced meanwhile.
    if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        printDiagnostic(
            std::string(simulator_messages::kPrefix) +
            simulator_messages::cannotTrace(path, simulator_messages::kTraceNotRegular));
        return inner;
    }
    return std::make_shared<TracingTransport>(std::move(inner), std::move(fd));
}

}  // namespace fanhelper
