// Feeds arbitrary text to the number parsing of the command line: the
// percentage of `set`, the --allowed-uid of the property list, and the strict
// integer readers beneath them. The input is one argument, or, split at NUL
// bytes, a whole argument list.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_arguments.h"
#include "platform/text.h"

namespace {

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool isDigits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// The strict decimal form, checked against a plain reading of its digits.
void checkIntegers(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    std::optional<long long> expected;
    if (isDigits(digits)) {
        // Leading zeros aside, more than 11 digits cannot fit in 32 bits.
        size_t first = digits.find_first_not_of('0');
        std::string_view significant =
            first == std::string_view::npos ? std::string_view() : digits.substr(first);
        if (significant.size() <= 11) {
            long long magnitude = significant.empty() ? 0 : std::stoll(std::string(significant));
            expected = negative ? -magnitude : magnitude;
        } else {
            expected = negative ? -(1LL << 40) : (1LL << 40);
        }
    }
    const std::optional<int32_t> signed32 = fanhelper::parseInt32(text);
    const std::optional<uint32_t> unsigned32 = fanhelper::parseUInt32(text);
    const bool fitsSigned = expected && *expected >= INT32_MIN && *expected <= INT32_MAX;
    require(signed32.has_value() == fitsSigned);
    if (signed32) {
        require(*signed32 == *expected);
    }
    const bool fitsUnsigned = expected && *expected >= 0 && *expected <= UINT32_MAX;
    require(unsigned32.has_value() == fitsUnsigned);
    if (unsigned32) {
        require(*unsigned32 == *expected);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    checkIntegers(text);

    const std::optional<double> percent = fanhelper::parsePercentArgument(text);
    if (percent) {
        require(!text.empty() && text.find('\0') == std::string::npos);
        // The whole text is one number as strtod reads it.
        errno = 0;
        char* end = nullptr;
        const double expected = std::strtod(text.c_str(), &end);
        require(end == text.c_str() + text.size());
        require(std::isnan(expected) ? std::isnan(*percent) : expected == *percent);
        const double clamped = fanhelper::clampPercent(*percent);
        require(clamped >= 0 && clamped <= 100);
        if (*percent >= 0 && *percent <= 100) {
            require(clamped == *percent);
        }
    }
    const std::optional<double> strict = fanhelper::parseDouble(text, /*rejectRangeError=*/true);
    if (strict) {
        require(percent && (*strict == *percent || (std::isnan(*strict) && std::isnan(*percent))));
    }

    std::vector<std::string> arguments;
    size_t start = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at == text.size() || text[at] == '\0') {
            arguments.push_back(text.substr(start, at - start));
            start = at + 1;
        }
    }
    const uint32_t uid = fanhelper::allowedUIDFromArguments(arguments);
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--allowed-uid") {
            require(
                uid ==
                fanhelper::parseUInt32(arguments[i + 1]).value_or(fanhelper::kDefaultAllowedUID));
            return 0;
        }
    }
    require(uid == fanhelper::kDefaultAllowedUID);
    return 0;
}
