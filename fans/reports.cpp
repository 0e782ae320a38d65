/*
 * Builds the status and diagnostic texts from fresh SMC reads, writing nothing to the SMC. Each
 * report collects a header and one line per item, then joins them. A failed read becomes text
 * within its own line, so one unreadable key does not cost the rest of the report. The status
 * follows the fans it is given, whereas the dump follows a fixed key list and uses the fans just
 * for their count.
 */
#include "fans/reports.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "fans/fan_keys.h"
#include "fans/fan_messages.h"
#include "fans/mode_access.h"
#include "platform/machine_model.h"
#include "smc/codecs.h"

namespace fanhelper {
namespace {

// The seventeen keys of the diagnostic dump, in their fixed order, whatever
// fans were discovered: both spellings of the keys that differ between
// machine generations, so one dump shows which spelling a machine uses.
constexpr const char* kDiagnosticKeys[] = {
    "FNum", "F0Ac", "F0Mn", "F0Mx", "F0Md", "F0md", "F0Tg", "F0tg", "F1Ac",
    "F1Mn", "F1Mx", "F1Md", "F1md", "F1Tg", "F1tg", "Ftst", "FS! ",
};

// The buffer holds two digits and the terminator; the padding keeps a byte of 10 as "0a", so
// columns of bytes stay aligned.
std::string hexByte(uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02x", byte);
    return text;
}

std::string join(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

// A reading as the status shows it: the value, "refused" for a key the
// system withholds, "n/a" for any other failure.
std::string shownReading(const Result<double, SMCError>& reading) {
    if (reading) {
        return formatValue(reading.value(), 0);
    }
    return reading.error().kind == SMCError::Kind::refused ? fan_messages::kRefused
                                                           : fan_messages::kNotAvailable;
}

// Keeps the error rather than an empty optional, because shownReading needs its kind to tell a
// withheld key from other failures.
Result<double, SMCError> readNumberOutcome(SMC& smc, const std::string& key) {
    auto value = smc.read(key);
    if (!value) {
        return value.error();
    }
    if (auto number = decodeNumber(value.value().type, value.value().bytes)) {
        return *number;
    }
    return SMCError::badData(key);
}

std::string fanLine(SMC& smc, const Fan& fan) {
    // Read in this order: actual, lowest, highest, mode, target.
    auto actual = smc.readNumber(fan.actualKey);
    auto lowest = readOptional(smc, fan.minKey);
    auto highest = readOptional(smc, fan.maxKey);
    // Mode and target keep their failure reason, so the line can show that the system withholds
    // them; the speeds before them show any failure as "n/a".
    auto mode = readModeOutcome(smc, fan);
    auto target = readNumberOutcome(smc, fan.targetKey);
    return fan_messages::fanStatusLine(fan.index, formatValue(actual, 0), formatValue(lowest, 0),
                                       formatValue(highest, 0), shownReading(mode),
                                       shownReading(target), modeKeyText(fan), fan.targetKey);
}

std::string unlockLine(SMC& smc) {
    const std::string key = fan_keys::kUnlockKey;
    // Asking for the key's information first separates a machine without the key from one whose
    // key is there but gives no number, which shows as "n/a".
    if (!smc.info(key)) {
        return fan_messages::kUnlockAbsent;
    }
    return fan_messages::unlockStatus(formatValue(smc.readNumber(key), 0));
}

std::string dumpLine(SMC& smc, const std::string& key) {
    auto value = smc.read(key);
    // The error's description takes the place of the value, and the dump goes on with the next
    // key.
    if (!value) {
        return fan_messages::dumpFailure(key, value.error().description());
    }
    const SMCValue& v = value.value();
    std::string bytes;
    // Bytes 1 and 244 become "01 f4", in the order read; an empty value leaves the text empty.
    for (size_t i = 0; i < v.bytes.size(); ++i) {
        if (i > 0) {
            bytes += ' ';
        }
        bytes += hexByte(v.bytes[i]);
    }
    // The raw bytes are shown even when the type does not decode; the number beside them is then
    // "n/a".
    return fan_messages::dumpLine(key, v.type, hexByte(v.attributes), bytes,
                                  formatValue(decodeNumber(v.type, v.bytes), 2));
}

}  // namespace

std::string deviceName(SMC& smc) {
    if (auto model = smc.machineModel()) {
        return *model;
    }
    return hardwareModel();
}

std::optional<double> readOptional(SMC& smc, const std::optional<std::string>& key) {
    // An absent key name and a failed read both end as nothing, so a caller cannot tell them
    // apart.
    return key ? smc.readNumber(*key) : std::nullopt;
}

std::string formatValue(std::optional<double> value, int decimals) {
    if (!value) {
        return fan_messages::kNotAvailable;
    }
    // A negative count of decimals has no "%.<n>f" form; show whole numbers.
    return fan_messages::fixedDecimals(*value, std::max(decimals, 0));
}

std::string statusReport(SMC& smc, const std::vector<Fan>& fans) {
    std::vector<std::string> lines;
    lines.push_back(fan_messages::statusHeader(fans.size(), deviceName(smc)));
    // Without fans the report still has its header and the unlock line.
    for (const Fan& fan : fans) {
        lines.push_back(fanLine(smc, fan));
    }
    lines.push_back(unlockLine(smc));
    return join(lines);
}

std::string diagReport(SMC& smc, const std::vector<Fan>& fans) {
    std::vector<std::string> lines;
    // The effective user id is the one privilege checks go by, so it helps to explain refused
    // reads in the dump.
    lines.push_back(fan_messages::diagHeader(deviceName(smc), fans.size(),
                                             static_cast<unsigned long>(geteuid())));
    // Keys of a fan the machine lacks are asked for as well; their failure lines are part of the
    // answer.
    for (const char* key : kDiagnosticKeys) {
        lines.push_back(dumpLine(smc, key));
    }
    return join(lines);
}

}  // namespace fanhelper
