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

}  // namespace

std::string targetReadbackMismatch(int index, double expected, double actual) {
    return formatted("target_readback_mismatch fan=%d expected=%.0f actual=%.0f", index, expected,
                     actual);
}

std::string setSuccess(double power, int fanCount, const std::string& joinedTargets) {
    return formatted("OK fan_power=%.0f%% fans=%d targets=%srpm mode=manual", power, fanCount,
                     joinedTargets.c_str());
}

std::string setRpmSuccess(double rpm, int fanCount, const std::string& joinedTargets) {
    return formatted("OK fan_rpm=%.0f fans=%d targets=%srpm mode=manual", rpm, fanCount,
                     joinedTargets.c_str());
}

std::string wholeNumber(double value) {
    return formatted("%.0f", value);
}

std::string fixedDecimals(double value, int decimals) {
    return formatted("%.*f", decimals, value);
}

}  // namespace fanhelper::fan_messages
