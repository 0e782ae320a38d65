#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"
#include "smc/key_information_cache.h"
#include "smc/smc_error.h"
#include "smc/smc_transport.h"
#include "smc/smc_types.h"

namespace fanhelper {

/// An open connection to the SMC user client. Shared by reference; the last
/// holder's release closes the connection. Operations return their value or
/// an SMCError; none raises. Each key's information is asked once for the
/// life of the connection and kept (that a key is missing included), so a key
/// read again costs one exchange; a read or write made with kept information
/// that fails asks for the key's information once more, and is made once
/// more only when that answer changed (the key's size or type did).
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
    /// The value bytes (at most 32): one exchange, after the key's
    /// information when it is not kept yet.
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

    /// True once an exchange of this connection has failed (the call
    /// itself, not a key's own result byte or a refusal), or a key whose
    /// information was kept has gone: what a holder that keeps the connection
    /// (and what it learned through it) takes as its cue to open afresh. A
    /// key that was never there does not count.
    bool faltered() const { return faltered_; }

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
    /// The key-information exchange itself, nothing kept.
    Result<SMCKeyInfo, SMCError> askKeyInformation(const std::string& key);
    /// The read or write exchange made with `meta` as the key's information.
    Result<SMCValue, SMCError> readWith(const std::string& key, const SMCKeyInfo& meta);
    Result<void, SMCError> writeWith(const std::string& key, const SMCKeyInfo& meta, double value);
    /// Marks the connection faltered when `error` is a failed call.
    void noteFailure(const SMCError& error);
    /// After a failure made with kept information: the key's information
    /// asked again; what it is now, or nothing when it is unchanged (the
    /// failure stands), or the error that asking gave.
    Result<std::optional<SMCKeyInfo>, SMCError> askAgain(const std::string& key,
                                                         const SMCKeyInfo& used);

    std::shared_ptr<SmcTransport> transport_;
    uint32_t connection_ = 0;
    KeyInformationCache keyInformation_;
    bool faltered_ = false;
};

/// The platform's own transport: IOKit's AppleSMC on macOS, nothing elsewhere.
std::shared_ptr<SmcTransport> makePlatformTransport();

}  // namespace fanhelper
