#pragma once

#include <string>

#include "platform/shared_words.h"

namespace fanhelper::fan_messages {

// Every text of fan control that users or the companion app see, in one place.
// Failure texts are what follows "ERROR " when a front end shows them.

// The shared words are string literals, so their text ends in a NUL and can
// stand where fan control takes C strings.
inline constexpr const char* kNoFan = shared_words::kNoFan.data();
inline constexpr const char* kRootRequired = shared_words::kRootRequired.data();
static_assert(kNoFan[shared_words::kNoFan.size()] == '\0');
static_assert(kRootRequired[shared_words::kRootRequired.size()] == '\0');
inline constexpr const char* kFanControlFailed = "fan_control_failed";
inline constexpr const char* kWriteOk = "ok";
inline constexpr const char* kNotAvailable = "n/a";
inline constexpr const char* kAutoSuccess = "OK fans=automatic";
/// A set stopped by a signal; its fans are back in automatic mode.
inline constexpr const char* kInterrupted = "interrupted";
/// A set the daemon stopped because the machine is going to sleep; its fans
/// are back in automatic mode.
inline constexpr const char* kInterruptedBySleep = "interrupted_by_sleep";

inline std::string modeWriteFailed(int index, const std::string& detail,
                                   const std::string& modeKey) {
    return "mode_write_failed fan=" + std::to_string(index) + " detail=" + detail +
           " key=" + modeKey;
}

inline std::string unlockFailed(int index, const std::string& detail) {
    return "unlock_failed fan=" + std::to_string(index) + " detail=" + detail;
}

inline std::string thermalManagerRejected(int index, const std::string& detail) {
    return "thermal_manager_rejected fan=" + std::to_string(index) + " detail=" + detail;
}

/// A fan key the system refuses even to root: a set of the fan fails at once.
/// The key's trailing blanks are left out, as in the status text.
std::string keyRefused(int index, const std::string& key);
/// Shown in place of a value whose key the system refuses.
inline constexpr const char* kRefused = "refused";

inline std::string targetWriteFailed(int index, const std::string& detail) {
    return "target_write_failed fan=" + std::to_string(index) + " detail=" + detail;
}

/// "fan <i>: warning: speed <r> rpm is not following the target <t> rpm", the
/// speeds as wholeNumber prints them: a set whose fan did not follow.
std::string notFollowingWarning(int index, double speed, double target);

/// "target_readback_mismatch fan=%d expected=<n> actual=<n>", each number as
/// wholeNumber prints it.
std::string targetReadbackMismatch(int index, double expected, double actual);

inline std::string fanRangeUnavailable(int index, const std::string& minKey,
                                       const std::string& maxKey) {
    return "fan_range_unavailable fan=" + std::to_string(index) + " min_key=" + minKey +
           " max_key=" + maxKey;
}
/// Stands for a missing lowest or highest key in fanRangeUnavailable.
inline constexpr const char* kNoKey = "none";

/// "OK fan_power=<n>% fans=%d targets=<t1,t2,...>rpm mode=manual", the power
/// as wholeNumber prints it; the targets are already formatted and joined.
std::string setSuccess(double power, int fanCount, const std::string& joinedTargets);

/// "OK fan_rpm=<n> fans=%d targets=<t1,t2,...>rpm mode=manual", the speed as
/// asked, printed as wholeNumber prints it.
std::string setRpmSuccess(double rpm, int fanCount, const std::string& joinedTargets);

/// " fan=<n>": ends a set's success line when it drove one fan only.
inline std::string oneFanSuffix(int index) {
    return " fan=" + std::to_string(index);
}

/// A fan index that names no fan of the machine.
inline std::string noSuchFan(int index) {
    return "no_such_fan fan=" + std::to_string(index);
}

/// "OK fan=<n> mode=automatic"
inline std::string autoFanSuccess(int index) {
    return "OK fan=" + std::to_string(index) + " mode=automatic";
}

inline std::string autoWriteFailed(int index, const std::string& detail) {
    return "auto_write_failed fan=" + std::to_string(index) + " detail=" + detail;
}

/// AUTO tried every fan and some did not come back: their indices joined by
/// commas, and the first one's reason in one word.
inline std::string autoIncomplete(const std::string& fans, const std::string& detail) {
    return "auto_incomplete fans=" + fans + " detail=" + detail;
}
/// Ftst could not be read while releasing it.
inline constexpr const char* kUnlockReadFailed = "read_failed";
/// AUTO returned every fan but Ftst still reads held: no fan is named, and
/// the detail is the release's last reason after "ftst_".
inline std::string autoUnlockLeftHeld(const std::string& reason) {
    return autoIncomplete("", "ftst_" + reason);
}

inline std::string autoUnlockFailed(int index, const std::string& detail) {
    return "auto_unlock_failed fan=" + std::to_string(index) + " detail=" + detail;
}

inline std::string thermalManagerRejectedAuto(int index) {
    return "thermal_manager_rejected_auto fan=" + std::to_string(index);
}

// The report lines. Values arrive already formatted ("n/a" where unreadable).

/// "fans=<count> device=<model>"
inline std::string statusHeader(size_t fanCount, const std::string& device) {
    return "fans=" + std::to_string(fanCount) + " device=" + device;
}

/// "fan<n>: rpm=.. min=.. max=.. mode=.. target=.. mode_key=.. target_key=.."
inline std::string fanStatusLine(int index, const std::string& rpm, const std::string& min,
                                 const std::string& max, const std::string& mode,
                                 const std::string& target, const std::string& modeKey,
                                 const std::string& targetKey) {
    return "fan" + std::to_string(index) + ": rpm=" + rpm + " min=" + min + " max=" + max +
           " mode=" + mode + " target=" + target + " mode_key=" + modeKey +
           " target_key=" + targetKey;
}

/// The last status line when Ftst's key information cannot be had.
inline constexpr const char* kUnlockAbsent = "ftst=absent";
/// "ftst=<value>"
inline std::string unlockStatus(const std::string& value) {
    return "ftst=" + value;
}

/// "device=<model> fans=<count> uid=<euid>"
inline std::string diagHeader(const std::string& device, size_t fanCount, unsigned long uid) {
    return "device=" + device + " fans=" + std::to_string(fanCount) + " uid=" + std::to_string(uid);
}

/// "<key>: <error description>"
inline std::string dumpFailure(const std::string& key, const std::string& description) {
    return key + ": " + description;
}

/// "<key>: type='<type>' attr=0x<hh> bytes=[<hh hh ..>] value=<value>"
inline std::string dumpLine(const std::string& key, const std::string& type,
                            const std::string& attributes, const std::string& bytes,
                            const std::string& value) {
    return key + ": type='" + type + "' attr=0x" + attributes + " bytes=[" + bytes +
           "] value=" + value;
}

/// "sensors=<count>", the first line of the sensors report.
inline std::string sensorsHeader(size_t count) {
    return "sensors=" + std::to_string(count);
}

/// "refused=<count>", the last line of the sensors report when the system
/// refused some of the sensor keys.
inline std::string sensorsRefused(size_t count) {
    return "refused=" + std::to_string(count);
}

/// The key table could not be walked; `detail` describes the failed exchange.
inline std::string sensorScanFailed(const std::string& detail) {
    return "sensor_scan_failed detail=" + detail;
}

/// "<key>: celsius=<celsius> type='<type>'"
inline std::string sensorLine(const std::string& key, const std::string& celsius,
                              const std::string& type) {
    return key + ": celsius=" + celsius + " type='" + type + "'";
}

/// `value` as C's "%.0f" prints it, but a value that rounds to zero without a
/// sign ("0", never "-0").
std::string wholeNumber(double value);
/// `value` as C's "%.<decimals>f" prints it (decimals >= 0), zero unsigned
/// as in wholeNumber.
std::string fixedDecimals(double value, int decimals);

}  // namespace fanhelper::fan_messages
