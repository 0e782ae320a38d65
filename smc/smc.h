#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "smc/smc_error.h"
#include "smc/smc_transport.h"
#include "smc/smc_types.h"

namespace fanhelper {

/// An open connection to the SMC user client. Shared by reference; the last
/// holder's release closes the connection. Operations return their value or
/// an SMCError; none raises and none retries. Key information is queried
/// afresh for every read and write, unless the holder asked to keep it.
class SMC {
  public:
    /// Opens a connection through `transport`; nothing when the service is
    /// missing, the open fails, or it yields handle 0.
    static std::shared_ptr<SMC> create(std::shared_ptr<SmcTransport> transport);

    ~SMC();
    SMC(const SMC&) = delete;
    SMC& operator=(const SMC&) = delete;

    Result<SMCKeyInfo, SMCError> info(const std::string& key);
    /// True when info() succeeds; false for every error.
    bool exists(const std::string& key);
    std::optional<std::string> typeName(const std::string& key);
    /// Two exchanges: key information, then the value bytes (at most 32).
    Result<SMCValue, SMCError> read(const std::string& key);
    /// read() then decodeNumber(); nothing on any failure.
    std::optional<double> readNumber(const std::string& key);
    /// Encodes `value` for the key's type and writes it; nothing is sent when
    /// the type is unknown or the encoded size differs from the key's.
    Result<void, SMCError> write(const std::string& key, double value);

    /// The number of keys in the SMC's key table: `#KEY`, which must be a
    /// ui32 (else badData "unexpected_type_<type>_for_#KEY"). Two exchanges.
    Result<uint32_t, SMCError> keyCount();
    /// The code of the key at `index` of the key table, which the SMC keeps
    /// sorted by code. One exchange. Any non-zero result byte, an index past
    /// the end of the table included, is smcResult: the request names no key
    /// that could be reported missing.
    Result<uint32_t, SMCError> keyCodeAt(uint32_t index);

    /// From now on, the key information of each key is asked once for the
    /// life of this connection and kept, so a key read again costs one
    /// exchange instead of two; a read or write that fails forgets what was
    /// kept for its key. For a holder that reads the same few keys again and
    /// again; a connection that never calls this asks every time.
    void keepKeyInformation() { keepKeyInformation_ = true; }

    uint32_t connection() const { return connection_; }
    /// The transport's model override (the simulated machine's model), if any.
    std::optional<std::string> machineModel() const { return transport_->machineModel(); }

  private:
    explicit SMC(std::shared_ptr<SmcTransport> transport) : transport_(std::move(transport)) {}

    /// One exchange of a request block about `key` (empty for an index
    /// request); the reply block or an SMCError. A refusal for lack of
    /// privilege is notPrivileged when the caller is not root and refused
    /// (naming `key`) when it is: this is the one place that tells them apart.
    Result<Bytes, SMCError> call(const Bytes& request, const std::string& key);
    /// A key whose read or write failed may have changed or gone: its kept
    /// information is asked afresh next time.
    void forgetKeyInformation(const std::string& key);

    std::shared_ptr<SmcTransport> transport_;
    uint32_t connection_ = 0;
    bool keepKeyInformation_ = false;
    std::map<std::string, SMCKeyInfo> keptKeyInformation_;
};

/// The platform's own transport: IOKit's AppleSMC on macOS, nothing elsewhere.
std::shared_ptr<SmcTransport> makePlatformTransport();

}  // namespace fanhelper
