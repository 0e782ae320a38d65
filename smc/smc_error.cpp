/*
 * Builds SMCError values and renders them as text. A factory sets the kind and at most one further
 * field, and description() picks the field to print by that kind, so the two have to change
 * together. Type and size mismatches have no kind of their own: their helpers compose a message
 * and hand it to badData().
 */
#include "smc/smc_error.h"

#include <cstdio>
#include <utility>

#include "platform/shared_words.h"

namespace fanhelper {

namespace {

// The texts users see in error lines and reports; the front ends append them
// after " detail=" or show them in place of a value.
constexpr const char* kCallFailedPrefix = "smc_call_failed_";
constexpr const char* kKeyNotFoundPrefix = "key_not_found_";
constexpr const char* kSmcResultFormat = "smc_result_0x%02x";
constexpr const char* kBadDataPrefix = "bad_data_";
constexpr const char* kUnsupportedTypePrefix = "unsupported_type_";
// Shared by the unsupported-type and unexpected-type messages, so a change here alters both.
constexpr const char* kUnsupportedTypeKeyJoin = "_for_";
constexpr const char* kUnexpectedTypePrefix = "unexpected_type_";
constexpr const char* kSizeMismatchPrefix = "size_mismatch_";
constexpr const char* kSizeMismatchJoin = "_vs_";
constexpr const char* kRefused = "refused";

}  // namespace

SMCError SMCError::callFailed(int32_t code) {
    SMCError error;
    error.kind = Kind::callFailed;
    error.returnCode = code;
    return error;
}

SMCError SMCError::keyNotFound(std::string key) {
    SMCError error;
    error.kind = Kind::keyNotFound;
    error.text = std::move(key);
    return error;
}

SMCError SMCError::smcResult(uint8_t result) {
    SMCError error;
    error.kind = Kind::smcResult;
    error.result = result;
    return error;
}

SMCError SMCError::badData(std::string what) {
    SMCError error;
    error.kind = Kind::badData;
    error.text = std::move(what);
    return error;
}

SMCError SMCError::notPrivileged() {
    SMCError error;
    error.kind = Kind::notPrivileged;
    return error;
}

SMCError SMCError::refused(std::string key) {
    SMCError error;
    error.kind = Kind::refused;
    error.text = std::move(key);
    return error;
}

SMCError SMCError::unsupportedType(const std::string& type, const std::string& key) {
    // Type "si16" and key "Ab12" give "unsupported_type_si16_for_Ab12"; description() puts
    // "bad_data_" in front.
    return badData(kUnsupportedTypePrefix + type + kUnsupportedTypeKeyJoin + key);
}

SMCError SMCError::sizeMismatch(const std::string& key, size_t encoded, uint32_t keySize) {
    // The encoded size comes before the key's own: 2 bytes for a 4-byte key "Ab12" reads
    // "size_mismatch_Ab12_2_vs_4".
    return badData(kSizeMismatchPrefix + key + "_" + std::to_string(encoded) + kSizeMismatchJoin +
                   std::to_string(keySize));
}

SMCError SMCError::unexpectedType(const std::string& type, const std::string& key) {
    return badData(kUnexpectedTypePrefix + type + kUnsupportedTypeKeyJoin + key);
}

std::string SMCError::description() const {
    switch (kind) {
        case Kind::callFailed:
            // Printed as signed decimal, so a code with its top bit set shows as negative:
            // 0xE00002BC reads -536870212.
            return kCallFailedPrefix + std::to_string(returnCode);
        case Kind::keyNotFound:
            return kKeyNotFoundPrefix + text;
        case Kind::smcResult: {
            char buffer[32];
            // The format always yields two hex digits, so 5 becomes "smc_result_0x05". That is 15
            // characters plus the terminator, well within the buffer.
            std::snprintf(buffer, sizeof buffer, kSmcResultFormat, static_cast<unsigned>(result));
            return buffer;
        }
        case Kind::badData:
            return kBadDataPrefix + text;
        case Kind::notPrivileged:
            return std::string(shared_words::kRootRequired);
        // The key kept in text is left out of the message; a caller that wants to name it must
        // read the field.
        case Kind::refused:
            return kRefused;
    }
    // Reached only if kind holds none of the values handled above.
    return {};
}

}  // namespace fanhelper
