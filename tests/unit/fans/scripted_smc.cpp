/*
 * Answers SMC requests from an in-memory key table, with faults and scripts layered on top. A test
 * fills the table and registers its faults, code under test then reaches exchange() through the
 * transport interface, and the test finally inspects the log or the stored values. Faults, scripts
 * and counters are kept by key name apart from the table, so replacing or removing a key leaves
 * them in force.
 */
#include "tests/unit/fans/scripted_smc.h"

#include <algorithm>

#include "smc/parameter_block.h"

namespace fanhelper::testing {

// The type must be one encodeNumber can encode; the size follows from the encoding.
void ScriptedSmc::setNumber(const std::string& key, const std::string& type, double value) {
    Bytes bytes = encodeNumber(type, value).value();
    setRaw(key, type, static_cast<uint32_t>(bytes.size()), 0x80, bytes);
}

// Size and bytes are stored as given, without being matched: key information reports the size,
// reads return the bytes.
void ScriptedSmc::setRaw(const std::string& key, const std::string& type, uint32_t size,
                         uint8_t attr, const Bytes& bytes) {
    keys_[key] = Key{type, size, attr, bytes};
}

void ScriptedSmc::remove(const std::string& key) {
    keys_.erase(key);
}

// Looks straight into the table, so it neither adds to the log nor advances a read script.
std::optional<double> ScriptedSmc::number(const std::string& key) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) {
        return std::nullopt;
    }
    return decodeNumber(found->second.type, found->second.bytes);
}

std::vector<ScriptedSmc::Exchange> ScriptedSmc::writes() const {
    std::vector<Exchange> result;
    for (const auto& exchange : log_) {
        if (exchange.command == kSMCWriteBytes) {
            result.push_back(exchange);
        }
    }
    return result;
}

// These are attempts, not successes: a refused write is listed too, while one whose value did not
// decode is skipped.
std::vector<double> ScriptedSmc::writesTo(const std::string& key) const {
    std::vector<double> result;
    for (const auto& exchange : writes()) {
        if (exchange.key == key && exchange.written) {
            result.push_back(*exchange.written);
        }
    }
    return result;
}

int32_t ScriptedSmc::exchange(uint32_t, const Bytes& request, Bytes& reply, size_t& replySize) {
    const uint32_t code = get32(request, block::keyOffset);
    const std::string key = stringFromCode(code);
    const uint8_t command = request[block::commandOffset];
    Exchange entry{command, key, std::nullopt};
    auto found = keys_.find(key);
    // The request's bytes are decoded by the stored key's type and size, so a write to an absent
    // key is logged without a value.
    if (command == kSMCWriteBytes && found != keys_.end()) {
        Bytes value(request.begin() + block::valueOffset,
                    request.begin() + block::valueOffset + found->second.size);
        entry.written = decodeNumber(found->second.type, value);
    }
    // Logging comes before every fault check, so failed exchanges are recorded as well.
    log_.push_back(entry);
    replySize = static_cast<size_t>(smcSize);

    // Call errors are returned as the transport's own code and are tested before the key lookup,
    // so failCalls also works for a key that isn't in the table.
    if (allCallsError_) {
        return *allCallsError_;
    }
    if (auto error = callErrors_.find(key); error != callErrors_.end()) {
        return error->second;
    }
    // Here the call itself succeeds, and the refusal travels in the reply's result byte.
    if (found == keys_.end()) {
        reply[block::resultOffset] = kSMCKeyNotFoundResult;
        return 0;
    }
    Key& stored = found->second;
    switch (command) {
        case kSMCGetKeyInfo:
            put32(reply, block::dataSizeOffset, stored.size);
            put32(reply, block::dataTypeOffset, fourCharCode(stored.type));
            reply[block::dataAttributesOffset] = stored.attr;
            break;
        case kSMCReadBytes: {
            // A read refused here leaves before the counter, so it does not use up an nth.
            if (auto error = readErrors_.find(key); error != readErrors_.end()) {
                reply[block::resultOffset] = error->second;
                break;
            }
            Bytes bytes = stored.bytes;
            // Reads count even with no script set: one installed after two reads is first called
            // with 3.
            int nth = ++readCounts_[key];
            if (auto script = readScripts_.find(key); script != readScripts_.end()) {
                if (auto shown = script->second(nth)) {
                    bytes = encodeNumber(stored.type, *shown).value();
                }
            }
            size_t count = std::min<size_t>(bytes.size(), block::valueCapacity);
            std::copy_n(bytes.begin(), count, reply.begin() + block::valueOffset);
            break;
        }
        case kSMCWriteBytes: {
            // Refused writes count too, so a script that refuses the first four and accepts the
            // fifth sees 1 to 5.
            int nth = ++writeCounts_[key];
            WriteAnswer answer;
            if (auto script = writeScripts_.find(key); script != writeScripts_.end()) {
                answer = script->second(nth, entry.written.value_or(0));
            }
            if (answer.returnCode != 0) {
                return answer.returnCode;
            }
            reply[block::resultOffset] = answer.result;
            // With store false the caller sees success, but later reads still show the old value.
            if (answer.result == 0 && answer.store) {
                stored.bytes.assign(request.begin() + block::valueOffset,
                                    request.begin() + block::valueOffset + stored.size);
            }
            break;
        }
        default:
            reply[block::resultOffset] = 0x85;
            break;
    }
    return 0;
}

}  // namespace fanhelper::testing
