#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fanhelper {

/// The error of every SMC operation. A plain value with a kind and the payload
/// that kind carries; `description()` is the short text users see.
struct SMCError {
    enum class Kind { callFailed, keyNotFound, smcResult, badData, notPrivileged, refused };

    Kind kind = Kind::callFailed;
    int32_t returnCode = 0;  // callFailed
    std::string text;        // keyNotFound, refused: the key; badData: what was wrong
    uint8_t result = 0;      // smcResult

    static SMCError callFailed(int32_t code);
    static SMCError keyNotFound(std::string key);
    static SMCError smcResult(uint8_t result);
    static SMCError badData(std::string what);
    /// The system refused an exchange about the key for lack of privilege
    /// while the caller was not root: running as root would help.
    static SMCError notPrivileged();
    /// The system refused an exchange about the key for lack of privilege
    /// although the caller is root: the key is withheld from everyone. The
    /// key exists; it is never reported missing or as needing root.
    static SMCError refused(std::string key);
    /// badData for a write whose key type has no encoder.
    static SMCError unsupportedType(const std::string& type, const std::string& key);
    /// badData for a write whose encoded length differs from the key's size.
    static SMCError sizeMismatch(const std::string& key, size_t encoded, uint32_t keySize);
    /// badData for a key whose type is not the one its role requires.
    static SMCError unexpectedType(const std::string& type, const std::string& key);

    /// "smc_call_failed_<code>", "key_not_found_<key>", "smc_result_0x<hh>",
    /// "bad_data_<text>", "root_required" or "refused".
    std::string description() const;

    bool operator==(const SMCError&) const = default;
};

}  // namespace fanhelper
