#include "fans/fan_messages.h"

#include <cstdarg>
#include <cstdio>

namespace fanhelper::fan_messages {
namespace {

// The texts below are defined by C format strings; formatting them with the C
// library keeps "%.0f" rounding exactly as users of the protocol expect it.
[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

// C keeps the sign of a value that rounds to zero ("-0", "-0.0"); a speed or
// a share of one is never less than nothing, so the sign goes.
std::string withoutSignedZero(std::string number) {
    if (!number.empty() && number.front() == '-' &&
        number.find_first_not_of("0.", 1) == std::string::npos) {
        number.erase(0, 1);
    }
    return number;
}

}  // namespace

std::string targetReadbackMismatch(int index, double expected, double actual) {
    return formatted("target_readback_mismatch fan=%d expected=%s actual=%s", index,
                     wholeNumber(expected).c_str(), wholeNumber(actual).c_str());
}

std::string notFollowingWarning(int index, double speed, double target) {
    return "fan " + std::to_string(index) + ": warning: speed " + wholeNumber(speed) +
           " rpm is not following the target " + wholeNumber(target) + " rpm";
}

std::string keyRefused(int index, const std::string& key) {
    const size_t end = key.find_last_not_of(' ');
    return "key_refused fan=" + std::to_string(index) +
           " key=" + (end == std::string::npos ? std::string() : key.substr(0, end + 1));
}

std::string setSuccess(double power, int fanCount, const std::string& joinedTargets) {
    return formatted("OK fan_power=%s%% fans=%d targets=%srpm mode=manual",
                     wholeNumber(power).c_str(), fanCount, joinedTargets.c_str());
}

std::string setRpmSuccess(double rpm, int fanCount, const std::string& joinedTargets) {
    return formatted("OK fan_rpm=%s fans=%d targets=%srpm mode=manual", wholeNumber(rpm).c_str(),
                     fanCount, joinedTargets.c_str());
}

std::string wholeNumber(double value) {
    return withoutSignedZero(formatted("%.0f", value));
}

std::string fixedDecimals(double value, int decimals) {
    return withoutSignedZero(formatted("%.*f", decimals, value));
}

}  // namespace fanhelper::fan_messages
