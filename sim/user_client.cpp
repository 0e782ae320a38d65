/*
 * Answers SMC parameter blocks against a machine held in memory. answerRequest() checks a request
 * in stages: block size, layout, privilege, key lookup, data size and the faults configured for
 * the key; the first stage that objects ends the exchange. Failures show in two places: a non-zero
 * return code means the call itself failed, while a result byte in the reply reports an SMC-level
 * refusal of a call that succeeded. mayChangeState() judges the same request beforehand, without
 * touching the machine.
 */
#include "sim/user_client.h"
#include "platform/print_error.h"

#include <cstdio>
#include <optional>
#include <string>

#include "sim/simulator_messages.h"
#include "smc/parameter_block.h"

namespace fanhelper {

namespace msg = simulator_messages;

namespace {

// Half-open, so {4, 28} covers bytes 4 to 27 and a range whose ends are equal is empty.
struct ReservedRange {
    int begin;
    int end;  // one past the last byte
};

// Bytes of the block that no command uses; a request must leave them zero.
constexpr ReservedRange kReserved[] = {{4, 28}, {37, 40}, {41, 42}, {43, 44}};
// The index of a key-from-index request; reserved in every other command.
constexpr ReservedRange kIndexField = {block::keyIndexOffset, block::keyIndexOffset + 4};

// The SMC's result byte for a table index past the last key.
constexpr uint8_t kIndexRangeResult = 0xb8;

bool isCommand(uint8_t command) {
    return command == kSMCGetKeyInfo || command == kSMCReadBytes || command == kSMCWriteBytes ||
           command == kSMCGetKeyFromIndex;
}

void report(const std::string& problem) {
    printDiagnostic(std::string(msg::kPrefix) + problem);
}

// Where the first byte of `range` that is not zero lies.
std::optional<int> firstNonZero(const Bytes& bytes, ReservedRange range) {
    for (int i = range.begin; i < range.end; ++i) {
        if (bytes[i] != 0) {
            return i;
        }
    }
    return std::nullopt;
}

// The first layout fault of a request, or nothing when the block is sound.
std::optional<std::string> layoutFault(const Bytes& request) {
    // The block must already have its full size, because the fields are read at fixed offsets
    // without a bounds check; answerRequest() tests the size first.
    std::string key = requestKeyText(request);
    uint8_t command = request[block::commandOffset];
    if (!isCommand(command)) {
        return msg::unknownCommand(command, key);
    }
    std::string name = commandName(command);
    for (const ReservedRange& range : kReserved) {
        if (std::optional<int> at = firstNonZero(request, range)) {
            return msg::nonZeroReserved(*at, name, key);
        }
    }
    if (command != kSMCGetKeyFromIndex) {
        if (std::optional<int> at = firstNonZero(request, kIndexField)) {
            return msg::nonZeroReserved(*at, name, key);
        }
    }
    if (request[block::resultOffset] != 0) {
        return msg::mustBeZero("the result byte", name, key);
    }
    if (get32(request, block::dataTypeOffset) != 0) {
        return msg::mustBeZero("the data type", name, key);
    }
    if (request[block::dataAttributesOffset] != 0) {
        return msg::mustBeZero("the data attributes", name, key);
    }
    // A read's data size is not judged here, since the right value depends on the key;
    // answerRequest() compares it once the key is found.
    uint32_t dataSize = get32(request, block::dataSizeOffset);
    if ((command == kSMCGetKeyInfo || command == kSMCGetKeyFromIndex) && dataSize != 0) {
        return msg::mustBeZero("the data size", name, key);
    }
    int valueEnd = block::valueOffset + block::valueCapacity;
    // The value bytes in use end here: none for a command other than a write, the first dataSize
    // bytes for a write. A write of 2 bytes must therefore leave the value area zero from its
    // third byte on.
    int usedEnd = block::valueOffset;
    if (command == kSMCWriteBytes) {
        // This bound has to hold before the size is added to usedEnd, which would otherwise run
        // past the value area.
        if (dataSize == 0 || dataSize > static_cast<uint32_t>(block::valueCapacity)) {
            return msg::badDataSize(name, key, dataSize);
        }
        usedEnd += static_cast<int>(dataSize);
    }
    if (firstNonZero(request, {usedEnd, valueEnd})) {
        return msg::mustBeZero(
            command == kSMCWriteBytes ? "the value bytes past the data size" : "the value bytes",
            name, key);
    }
    return std::nullopt;
}

}  // namespace

bool mayChangeState(const Machine& machine, const Bytes& request) {
    if (request.size() != static_cast<size_t>(smcSize)) {
        // answerRequest() turns such a block away before it reaches the machine.
        return false;
    }
    const uint8_t command = request[block::commandOffset];
    if (command == kSMCWriteBytes) {
        // Errs on the side of yes: the write may still be refused or leave the key as it was.
        return true;
    }
    if (command != kSMCReadBytes) {
        return false;
    }
    std::string name = stringFromCode(get32(request, block::keyOffset));
    const SimulatedKey* key = name.size() == 4 ? machine.find(name) : nullptr;
    // Reading a key that has a reclaim can change its state, because machine.readBytes() reports
    // such a change to answerRequest().
    return key != nullptr && key->reclaim.has_value();
}

std::string commandName(uint8_t command) {
    switch (command) {
        case kSMCGetKeyInfo:
            return "info";
        case kSMCReadBytes:
            return "read";
        case kSMCWriteBytes:
            return "write";
        case kSMCGetKeyFromIndex:
            return "index";
        default:
            return std::to_string(command);
    }
}

std::string codeText(uint32_t code) {
    std::string text = stringFromCode(code);
    bool printable = text.size() == 4;
    for (char c : text) {
        // Accepts 0x20 to 0x7E, space included. Bytes of 0x80 and above fail on either kind of
        // char: as negative numbers when it is signed, as too large when it is not.
        printable = printable && c >= 0x20 && c < 0x7F;
    }
    if (printable) {
        return text;
    }
    // The text needs 11 bytes with its terminator: "0x", eight digits and the null. Code 1 gives
    // 0x00000001.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08x", code);
    return buffer;
}

std::string requestKeyText(const Bytes& request) {
    return codeText(get32(request, block::keyOffset));
}

ExchangeOutcome answerRequest(Machine& machine, const Bytes& request, Bytes& reply,
                              size_t& replySize, bool callerIsRoot, double at) {
    ExchangeOutcome outcome;
    if (request.size() != static_cast<size_t>(smcSize)) {
        report(msg::requestSize(request.size()));
        outcome.returnCode = kIOReturnBadArgument;
        return outcome;
    }
    if (std::optional<std::string> fault = layoutFault(request)) {
        report(*fault);
        outcome.returnCode = kIOReturnBadArgument;
        return outcome;
    }
    uint8_t command = request[block::commandOffset];
    // Privilege is tested before the key is looked up, so an unprivileged write to an unlisted key
    // fails with kIONotPrivileged, not with the key-not-found result.
    if (command == kSMCWriteBytes && machine.privilegedWrites && !callerIsRoot) {
        outcome.returnCode = kIONotPrivileged;
        return outcome;
    }

    // The reply starts as a copy of the request, so fields not set below echo what was sent. The
    // failures above return before this and leave reply and replySize alone.
    reply = request;
    reply.resize(smcSize, 0);
    replySize = smcSize;
    if (command == kSMCGetKeyFromIndex) {
        // The key field of the request is not read: the index names the key.
        uint32_t index = get32(request, block::keyIndexOffset);
        // With three keys in the table, indexes 0 to 2 give a key and 3 gives the result byte; the
        // return code is 0 in both cases.
        if (index < machine.keyTable.size()) {
            put32(reply, block::keyOffset, machine.keyTable[index]);
        } else {
            reply[block::resultOffset] = kIndexRangeResult;
        }
        return outcome;
    }
    std::string name = stringFromCode(get32(request, block::keyOffset));
    SimulatedKey* key = name.size() == 4 ? machine.find(name) : nullptr;
    if (key == nullptr) {
        reply[block::resultOffset] = kSMCKeyNotFoundResult;
        return outcome;
    }
    uint32_t dataSize = get32(request, block::dataSizeOffset);
    // Key information is exempt because layoutFault() has already required its data size to be
    // zero.
    if (command != kSMCGetKeyInfo && dataSize != key->size) {
        report(msg::dataSizeMismatch(commandName(command), key->name, dataSize, key->size));
        outcome.returnCode = kIOReturnBadArgument;
        return outcome;
    }
    const bool refused = command == kSMCGetKeyInfo  ? key->infoRefused
                         : command == kSMCReadBytes ? key->readRefused
                                                    : key->writeRefused;
    if (refused) {
        outcome.returnCode = kIONotPrivileged;
        return outcome;
    }
    // An error set for this one command takes precedence over the key's general callError.
    const std::optional<int32_t>& commandError = command == kSMCGetKeyInfo  ? key->infoCallError
                                                 : command == kSMCReadBytes ? key->readCallError
                                                                            : key->writeCallError;
    if (key->callError || commandError) {
        outcome.returnCode = commandError ? *commandError : *key->callError;
        return outcome;
    }

    if (command == kSMCGetKeyInfo) {
        reply[block::resultOffset] = key->infoResult;
        // On a non-zero result the size, type and attributes stay zero, as layoutFault() required
        // them to be in the request.
        if (key->infoResult == 0) {
            put32(reply, block::dataSizeOffset, key->size);
            put32(reply, block::dataTypeOffset, key->typeCode);
            reply[block::dataAttributesOffset] = key->attributes;
        }
    } else if (command == kSMCReadBytes) {
        reply[block::resultOffset] = key->readResult;
        if (key->readResult == 0) {
            bool changed = false;
            Bytes value = machine.readBytes(*key, at, changed);
            if (changed) {
                // The distance from the start of machine.keys is the index, which holds only while
                // `key` points into that vector.
                outcome.changedKey = static_cast<size_t>(key - machine.keys.data());
            }
            // The second bound keeps a value longer than the block's value area from overwriting
            // what lies past it.
            for (size_t i = 0; i < value.size() && i < static_cast<size_t>(block::valueCapacity);
                 ++i) {
                reply[block::valueOffset + i] = value[i];
            }
        }
    } else {
        reply[block::resultOffset] = key->writeResult;
        if (key->writeResult == 0) {
            // Followers are anchored before the new bytes are applied, and are reported even when
            // applyWrite() then returns false.
            outcome.anchoredKeys = machine.anchorFollowers(key->name, at);
            // dataSize equals the key's size and lies within the value area by now, so the slice
            // stays inside the request.
            Bytes written(request.begin() + block::valueOffset,
                          request.begin() + block::valueOffset + dataSize);
            if (machine.applyWrite(*key, written, at)) {
                outcome.changedKey = static_cast<size_t>(key - machine.keys.data());
            }
        }
    }
    return outcome;
}

}  // namespace fanhelper
