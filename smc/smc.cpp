/*
 * Exchanges 80-byte blocks with the SMC through a transport and turns failed exchanges into
 * SMCError values. read() and write() take the same path: info() supplies the key's size and type,
 * from the cache or by an exchange, readWith() or writeWith() makes the transfer, and askAgain()
 * decides whether a failure made with kept information earns a second try. Within an exchange,
 * call() judges the transport's return code and the reply's length first; only then is the result
 * byte looked at. The cache and the faltered_ flag belong to the connection, and once set the flag
 * stays set.
 */
#include "smc/smc.h"

#include <algorithm>
#include <utility>

#include "smc/parameter_block.h"

namespace fanhelper {

namespace {

// The result byte is the only success test on a reply; no other field of a
// reply is trusted to say whether the command worked.
Result<void, SMCError> checkResult(const Bytes& reply, const std::string& key) {
    uint8_t result = reply[block::resultOffset];
    if (result == 0) {
        return Result<void, SMCError>::success();
    }
    // Only 0x84 becomes keyNotFound, the one error info() keeps as an answer. Mapping another byte
    // to it would make the key count as missing on later calls too.
    if (result == kSMCKeyNotFoundResult) {
        return SMCError::keyNotFound(key);
    }
    return SMCError::smcResult(result);
}

}  // namespace

std::shared_ptr<SMC> SMC::create(std::shared_ptr<SmcTransport> transport) {
    if (!transport) {
        return nullptr;
    }
    SmcTransport::OpenOutcome outcome = transport->open();
    if (!outcome.serviceFound) {
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not reach it.
    std::shared_ptr<SMC> smc(new SMC(std::move(transport)));
    smc->connection_ = outcome.connection;
    if (outcome.returnCode != 0 || outcome.connection == 0) {
        // Dropping the half-made object closes a non-zero handle.
        return nullptr;
    }
    return smc;
}

SMC::~SMC() {
    // Handle 0 stands for no connection. transport_ is still alive here, because members are
    // destroyed after the destructor's body.
    if (connection_ != 0) {
        transport_->close(connection_);
    }
}

Result<Bytes, SMCError> SMC::call(const Bytes& request, const std::string& key) {
    Bytes reply(static_cast<size_t>(smcSize), 0);
    // Goes in as the room in the reply buffer and comes back as the size the transport reports,
    // hence the check below.
    size_t replySize = static_cast<size_t>(smcSize);
    int32_t code = transport_->exchange(connection_, request, reply, replySize);
    if (code == 0) {
        // A transport may shrink the buffer as well as the reported size;
        // either way a short reply has no result byte worth reading.
        if (replySize >= static_cast<size_t>(smcSize) &&
            reply.size() >= static_cast<size_t>(smcSize)) {
            return reply;
        }
        // The call itself reported success, so the code is 0, yet the error is still callFailed
        // and noteFailure() treats it as a fault.
        return SMCError::callFailed(0);
    }
    if (code == kIONotPrivileged) {
        return transport_->callerIsRoot() ? SMCError::refused(key) : SMCError::notPrivileged();
    }
    return SMCError::callFailed(code);
}

Result<SMCKeyInfo, SMCError> SMC::askKeyInformation(const std::string& key) {
    auto reply = call(makeRequestBlock(fourCharCode(key), kSMCGetKeyInfo), key);
    if (!reply) {
        return reply.error();
    }
    const Bytes& block = reply.value();
    if (auto checked = checkResult(block, key); !checked) {
        return checked.error();
    }
    SMCKeyInfo info;
    info.size = get32(block, block::dataSizeOffset);
    info.typeCode = get32(block, block::dataTypeOffset);
    // The type travels as a little-endian word: bytes 20 38 69 75 give 0x75693820, which spells
    // "ui8 " with its trailing space. A code with a byte of 0x80 or above leaves the name empty,
    // and the codecs then treat the type as unknown.
    info.typeName = stringFromCode(info.typeCode);
    info.attributes = block[block::dataAttributesOffset];
    return info;
}

Result<SMCKeyInfo, SMCError> SMC::info(const std::string& key) {
    switch (keyInformation_.known(key)) {
        case KeyInformationCache::Known::present:
            // present() cannot return null here, since known() has just found a filled entry.
            return *keyInformation_.present(key);
        case KeyInformationCache::Known::missing:
            return SMCError::keyNotFound(key);
        case KeyInformationCache::Known::never:
            break;
    }
    auto answer = askKeyInformation(key);
    if (answer) {
        keyInformation_.keepPresent(key, answer.value());
    } else if (answer.error().kind == SMCError::Kind::keyNotFound) {
        keyInformation_.keepMissing(key);
    }
    return answer;
}

bool SMC::exists(const std::string& key) {
    return info(key).ok();
}

std::optional<std::string> SMC::typeName(const std::string& key) {
    auto keyInfo = info(key);
    if (!keyInfo) {
        return std::nullopt;
    }
    return keyInfo.value().typeName;
}

void SMC::noteFailure(const SMCError& error) {
    faltered_ = faltered_ || error.kind == SMCError::Kind::callFailed;
}

Result<std::optional<SMCKeyInfo>, SMCError> SMC::askAgain(const std::string& key,
                                                          const SMCKeyInfo& used) {
    // Must come before info(), which would otherwise hand back the kept entry, and the comparison
    // below would find nothing changed.
    keyInformation_.forget(key);
    auto fresh = info(key);
    if (!fresh) {
        // A key that was there and is not now counts as a fault.
        faltered_ = faltered_ || fresh.error().kind == SMCError::Kind::keyNotFound;
        noteFailure(fresh.error());
        return fresh.error();
    }
    if (fresh.value() == used) {
        // A success holding an empty optional means "unchanged". Callers therefore test the result
        // first and the optional inside it second.
        return std::optional<SMCKeyInfo>();
    }
    return std::optional<SMCKeyInfo>(fresh.value());
}

Result<SMCValue, SMCError> SMC::readWith(const std::string& key, const SMCKeyInfo& meta) {
    Bytes request = makeRequestBlock(fourCharCode(key), kSMCReadBytes);
    // The read request has to state the size, which is why the key's information is needed before
    // its value.
    put32(request, block::dataSizeOffset, meta.size);
    auto reply = call(request, key);
    if (!reply) {
        return reply.error();
    }
    const Bytes& block = reply.value();
    if (auto checked = checkResult(block, key); !checked) {
        return checked.error();
    }
    // The size is whatever the SMC reported, so it is capped to stay inside the block: a size of
    // 40 copies 32 bytes, ending at 48 + 32 = 80, the block's end.
    auto count = std::min<uint32_t>(meta.size, block::valueCapacity);
    auto first = block.begin() + block::valueOffset;
    SMCValue value;
    value.type = meta.typeName;
    value.bytes.assign(first, first + count);
    value.attributes = meta.attributes;
    return value;
}

Result<SMCValue, SMCError> SMC::read(const std::string& key) {
    // Sampled before info(), which fills the cache on success; afterwards every key that got this
    // far would look kept.
    const bool wasKept = keyInformation_.known(key) == KeyInformationCache::Known::present;
    auto keyInfo = info(key);
    if (!keyInfo) {
        noteFailure(keyInfo.error());
        return keyInfo.error();
    }
    auto value = readWith(key, keyInfo.value());
    // Information asked for a moment ago cannot be stale, so a failure made with it is final. Only
    // kept information leads on to askAgain().
    if (value || !wasKept) {
        if (!value) {
            noteFailure(value.error());
        }
        return value;
    }
    auto fresh = askAgain(key, keyInfo.value());
    if (!fresh) {
        return fresh.error();
    }
    // The information was right after all, so the first error is returned, not a new one.
    if (!fresh.value()) {
        noteFailure(value.error());
        return value;
    }
    // The last attempt, whatever it gives: a kept key costs at most three exchanges, namely the
    // failed read, the information query and this read.
    auto again = readWith(key, *fresh.value());
    if (!again) {
        noteFailure(again.error());
    }
    return again;
}

std::optional<double> SMC::readNumber(const std::string& key) {
    auto value = read(key);
    if (!value) {
        return std::nullopt;
    }
    // A value that was read but has an unknown type, or too few bytes for its layout, also gives
    // nothing, without marking the connection faltered.
    return decodeNumber(value.value().type, value.value().bytes);
}

Result<void, SMCError> SMC::writeWith(const std::string& key, const SMCKeyInfo& meta,
                                      double value) {
    std::optional<Bytes> encoded = encodeNumber(meta.typeName, value);
    // Also taken for types that can be read but not written, such as si16.
    if (!encoded) {
        return SMCError::unsupportedType(meta.typeName, key);
    }
    // A ui16 value encodes to 2 bytes, so a key reporting 4 stops here, before any exchange.
    // Encodings that pass are at most 4 bytes long and fit the block's 32-byte value area.
    if (encoded->size() != meta.size) {
        return SMCError::sizeMismatch(key, encoded->size(), meta.size);
    }
    Bytes request = makeRequestBlock(fourCharCode(key), kSMCWriteBytes);
    put32(request, block::dataSizeOffset, static_cast<uint32_t>(encoded->size()));
    std::copy(encoded->begin(), encoded->end(), request.begin() + block::valueOffset);
    auto reply = call(request, key);
    if (!reply) {
        return reply.error();
    }
    return checkResult(reply.value(), key);
}

Result<void, SMCError> SMC::write(const std::string& key, double value) {
    const bool wasKept = keyInformation_.known(key) == KeyInformationCache::Known::present;
    auto keyInfo = info(key);
    if (!keyInfo) {
        noteFailure(keyInfo.error());
        return keyInfo.error();
    }
    auto written = writeWith(key, keyInfo.value(), value);
    // Errors found before sending, an unsupported type or a size mismatch, count as failures here
    // too: with kept information they lead to a fresh query, since the kept type or size may be
    // what was wrong.
    if (written || !wasKept) {
        if (!written) {
            noteFailure(written.error());
        }
        return written;
    }
    // A write that failed changed nothing, so making it again with the key's
    // information as it is now is safe.
    auto fresh = askAgain(key, keyInfo.value());
    if (!fresh) {
        return fresh.error();
    }
    if (!fresh.value()) {
        noteFailure(written.error());
        return written;
    }
    auto again = writeWith(key, *fresh.value(), value);
    if (!again) {
        noteFailure(again.error());
    }
    return again;
}

Result<uint32_t, SMCError> SMC::keyCount() {
    auto value = read(kSMCKeyCountKey);
    if (!value) {
        return value.error();
    }
    const SMCValue& count = value.value();
    std::optional<double> number =
        count.type == "ui32" ? decodeNumber(count.type, count.bytes) : std::nullopt;
    // A ui32 with fewer than four bytes ends up here as well, because decodeNumber() gives nothing
    // for it.
    if (!number) {
        return SMCError::unexpectedType(count.type, kSMCKeyCountKey);
    }
    // The cast loses nothing: a double holds every 32-bit unsigned integer exactly.
    return static_cast<uint32_t>(*number);
}

Result<uint32_t, SMCError> SMC::keyCodeAt(uint32_t index) {
    auto reply = call(makeIndexRequestBlock(index), std::string());
    if (!reply) {
        return reply.error();
    }
    const Bytes& block = reply.value();
    // checkResult() is not used because it would turn 0x84 into keyNotFound, with an empty name.
    if (uint8_t result = block[block::resultOffset]; result != 0) {
        return SMCError::smcResult(result);
    }
    // The reply carries the key's code in the same place where other requests put theirs.
    return get32(block, block::keyOffset);
}

}  // namespace fanhelper
