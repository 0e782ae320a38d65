/*
 * Builds the wording of the simulator's diagnostics, as constants and small inline functions that
 * return a new string and print nothing. Only createdDefaultMachine() and powerFifoUnusable() put
 * kPrefix in front themselves. The other texts are bare, so code that prints one directly adds the
 * prefix first, as report() in sim/user_client.cpp does.
 */
#pragma once

#include <string>

namespace fanhelper::simulator_messages {

/// Every line the simulator writes to standard error starts with this.
inline constexpr const char* kPrefix = "tarnwick-fanhelper simulator: ";

// Problems found in a machine file (MachineFileError::problem).
inline std::string cannotRead(const std::string& why) {
    return "cannot read the machine file: " + why;
}
inline std::string cannotCreate(const std::string& why) {
    return "cannot create the machine file: " + why;
}
/// On standard error when the machine file named did not exist and was
/// made from the built-in default machine.
inline std::string createdDefaultMachine(const std::string& path) {
    // The prefix is already part of this text; a caller that added kPrefix again would show it
    // twice.
    return std::string(kPrefix) + path + ": no such file; created it as the default machine";
}
inline constexpr const char* kNotRegularFile = "the machine file is not a regular file";

/// TARNWICK_SMC_SIM_POWER names what cannot serve as the power notices'
/// FIFO; followed by the path and why.
inline std::string powerFifoUnusable(const std::string& path, const std::string& why) {
    // The prefix becomes a std::string first because two C string pointers cannot be added.
    return std::string(kPrefix) + "cannot use the power FIFO " + path + ": " + why;
}
// openPowerFifo() passes this as the reason to powerFifoUnusable(), so it has to read on after a
// colon.
inline constexpr const char* kNotAFifo = "it is not a FIFO";
// The limit is spelled out in the text, so it has to change together with the check it describes.
inline constexpr const char* kTooLarge = "the machine file is larger than 1 MiB";
inline constexpr const char* kNotUtf8 = "the line is not valid UTF-8";
inline constexpr const char* kUnterminatedQuote = "a double quote is not closed";
inline std::string unknownRecord(const std::string& word) {
    return "unknown record \"" + word + "\" (expected \"machine\" or \"key\")";
}
inline constexpr const char* kMachineTwice = "a second machine record";
inline constexpr const char* kKeyWithoutName = "a key record needs the key's name";
inline std::string badKeyName(const std::string& name) {
    return "key name \"" + name + "\" is not four ASCII characters";
}
inline std::string duplicateKey(const std::string& name) {
    return "key " + name + " is listed twice";
}
inline std::string notAField(const std::string& token) {
    return "\"" + token + "\" is not a field of the form name=value";
}
inline std::string unknownField(const std::string& record, const std::string& field) {
    return "unknown field \"" + field + "\" in a " + record + " record";
}
inline std::string fieldTwice(const std::string& field) {
    return "field " + field + "= is given twice";
}
// Here `field` is the absent one, unlike in the "needs" messages below.
inline std::string missingField(const std::string& field) {
    return "the key has no " + field + "= field";
}
// `field` comes without its equals sign, which is added here, and `expected` ends the sentence:
// "size", "x" and "a number" give: bad size="x": expected a number.
inline std::string badField(const std::string& field, const std::string& text,
                            const std::string& expected) {
    return "bad " + field + "=\"" + text + "\": expected " + expected;
}
inline constexpr const char* kValueAndBytes = "value= and bytes= are both given";
inline std::string notNumericType(const std::string& field, const std::string& type) {
    return field + "= needs a numeric type, not \"" + type + "\"";
}
// `bytes` is the count the field supplied and `size` the declared one: "value", 3 and 2 give:
// value= gives 3 bytes but size is 2.
inline std::string sizeDiffers(const std::string& field, size_t bytes, unsigned size) {
    return field + "= gives " + std::to_string(bytes) + " bytes but size is " +
           std::to_string(size);
}
inline std::string unknownReference(const std::string& field, const std::string& key) {
    return field + "=" + key + " names a key that is not listed";
}
// `field` is the one that was given and cannot stand without its partner, not the one that is
// absent.
inline std::string needsReclaim(const std::string& field) {
    return field + "= needs reclaim-after-reads= or reclaim-after-seconds=";
}
inline std::string reclaimNeedsSystemMode(const std::string& field) {
    return field + "= needs system-mode=, the mode the fan is taken back into";
}
inline std::string reclaimWithDelay(const std::string& field) {
    return field + "= cannot be combined with delay=";
}
inline std::string needsFollows(const std::string& field) {
    return field + "= needs follows=, the key it follows";
}
inline std::string needsFollowRate(const std::string& field) {
    return field + "= needs follow-rate=";
}
inline std::string followsItself(const std::string& key) {
    return "follows= of " + key + " comes back to itself";
}

// Faults in the parameter blocks a caller sends (one line each on standard error).
inline std::string requestSize(size_t size) {
    // The 80 is literal text, while answerRequest() compares with smcSize; the two must agree.
    return "request block is " + std::to_string(size) + " bytes, not 80";
}
// The byte is shown in decimal, so 0x0a reads as 10.
inline std::string unknownCommand(unsigned command, const std::string& key) {
    return "unknown command byte " + std::to_string(command) + " for key " + key;
}
// `offset` counts from 0 at the start of the block: 37, "read" and "ABCD" give: reserved byte at
// offset 37 is not zero (read ABCD).
inline std::string nonZeroReserved(int offset, const std::string& command, const std::string& key) {
    return "reserved byte at offset " + std::to_string(offset) + " is not zero (" + command + " " +
           key + ")";
}
// `field` opens the sentence and so brings its own article, as in "the data type".
inline std::string mustBeZero(const std::string& field, const std::string& command,
                              const std::string& key) {
    return field + " must be zero in a " + command + " request (" + key + ")";
}
// `asked` is the size in the request and `size` the key's own. Both are unsigned, so swapping them
// would compile and blame the wrong side.
inline std::string dataSizeMismatch(const std::string& command, const std::string& key,
                                    unsigned asked, unsigned size) {
    return command + " of " + key + " carries data size " + std::to_string(asked) +
           " but the key's size is " + std::to_string(size);
}
// The range in the text must match the bounds layoutFault() tests, 1 to block::valueCapacity.
inline std::string badDataSize(const std::string& command, const std::string& key, unsigned size) {
    return command + " of " + key + " carries data size " + std::to_string(size) +
           ", outside 1..32";
}
// The handle is printed in decimal: the first one SimulatedTransport hands out, 0x5101, appears as
// 20737.
inline std::string notOpen(unsigned connection) {
    return "exchange on connection " + std::to_string(connection) + " that is not open";
}
inline std::string cannotSave(const std::string& file, const std::string& why) {
    return "cannot save the machine file " + file + ": " + why;
}

inline std::string cannotTrace(const std::string& file, const std::string& why) {
    return "cannot open the trace file " + file + ": " + why;
}
inline constexpr const char* kTraceNotRegular = "not a regular file";

}  // namespace fanhelper::simulator_messages
