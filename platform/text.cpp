#include "platform/text.h"

#include <charconv>

#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>  // strtod_l and newlocale live here on Darwin
#endif

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "platform/shared_words.h"

namespace fanhelper {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

/// One step of UTF-8 decoding at `at`: the scalar and the bytes it took, or
/// (valid == false) the length of the maximal invalid subpart, which is never
/// less than one byte. The ranges are those of the Unicode well-formed table,
/// so overlong forms, surrogates and values above U+10FFFF are invalid.
struct Step {
    bool valid = false;
    char32_t scalar = 0;
    size_t length = 1;
};

Step decodeAt(std::string_view bytes, size_t at) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) {
        return {true, lead, 1};
    }
    size_t continuations = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    char32_t scalar = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        scalar = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        scalar = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return {false, 0, 1};
    }
    size_t length = 1;
    for (size_t n = 0; n < continuations; ++n) {
        size_t i = at + length;
        if (i >= bytes.size() || byte(i) < low || byte(i) > high) {
            return {false, 0, length};
        }
        scalar = (scalar << 6) | (byte(i) & 0x3F);
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return {true, scalar, length};
}

void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else if (scalar < 0x10000) {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (scalar >> 18));
        out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// Tab, the line breaks U+000A..U+000D and U+0085, and the separator
// categories Zs, Zl and Zp of Unicode.
bool isTrimmed(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

/// Sign and magnitude of a strict decimal integer, the magnitude capped just
/// above the uint32 range so that long digit runs cannot overflow.
struct Decimal {
    bool negative = false;
    uint64_t magnitude = 0;
};

std::optional<Decimal> parseDecimal(std::string_view text) {
    Decimal result;
    size_t at = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        result.negative = text[0] == '-';
        at = 1;
    }
    if (at == text.size()) {
        return std::nullopt;
    }
    constexpr uint64_t cap = uint64_t{1} << 33;
    for (; at < text.size(); ++at) {
        if (!isAsciiDigit(text[at])) {
            return std::nullopt;
        }
        result.magnitude = result.magnitude * 10 + static_cast<uint64_t>(text[at] - '0');
        if (result.magnitude > cap) {
            result.magnitude = cap;
        }
    }
    return result;
}

}  // namespace

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        Step step = decodeAt(bytes, at);
        if (step.valid) {
            out.append(bytes.substr(at, step.length));
        } else {
            appendUtf8(out, kReplacement);
        }
        at += step.length;
    }
    return out;
}

bool isValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        Step step = decodeAt(bytes, at);
        if (!step.valid) {
            return false;
        }
        at += step.length;
    }
    return true;
}

std::string trimWhitespace(std::string_view text) {
    // Scalars are examined one by one; bytes that are not valid UTF-8 are
    // never white space, so they stay, and so does everything between them.
    size_t begin = text.size();
    size_t end = 0;
    for (size_t at = 0; at < text.size();) {
        Step step = decodeAt(text, at);
        if (!step.valid || !isTrimmed(step.scalar)) {
            if (begin == text.size()) {
                begin = at;
            }
            end = at + step.length;
        }
        at += step.length;
    }
    if (begin >= end) {
        return {};
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<int32_t> parseInt32(std::string_view text) {
    auto decimal = parseDecimal(text);
    if (!decimal) {
        return std::nullopt;
    }
    constexpr auto maxPositive = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (decimal->negative) {
        if (decimal->magnitude > maxPositive + 1) {
            return std::nullopt;
        }
        return static_cast<int32_t>(-static_cast<int64_t>(decimal->magnitude));
    }
    if (decimal->magnitude > maxPositive) {
        return std::nullopt;
    }
    return static_cast<int32_t>(decimal->magnitude);
}

std::optional<uint32_t> parseUInt32(std::string_view text) {
    auto decimal = parseDecimal(text);
    if (!decimal) {
        return std::nullopt;
    }
    if (decimal->negative && decimal->magnitude != 0) {
        return std::nullopt;
    }
    if (decimal->magnitude > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(decimal->magnitude);
}

std::optional<double> parseDouble(std::string_view text, bool rejectRangeError) {
    if (text.empty()) {
        return std::nullopt;
    }
    // strtod would skip these silently; a number must start the text.
    switch (text[0]) {
        case ' ':
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
            return std::nullopt;
        default:
            break;
    }
    // strtod stops at a NUL, which would hide whatever follows it.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // The C locale, whatever the process's locale says: a percentage typed as
    // "50,5" must not turn into 50.5 on one machine and fail on another.
    locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    if (cLocale == static_cast<locale_t>(0)) {
        return std::nullopt;
    }
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(copy.c_str(), &end, cLocale);
    int error = errno;
    freelocale(cLocale);
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) {
        return std::nullopt;
    }
    if (rejectRangeError && error == ERANGE) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string flattenLines(std::string_view text, CarriageReturns carriageReturns) {
    const bool crGoesWithLineFeed = carriageReturns == CarriageReturns::partOfLineBreak;
    std::string flat;
    for (size_t i = 0; i < text.size(); ++i) {
        if (crGoesWithLineFeed && text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (text[i] == '\n') {
            flat += shared_words::kLineJoin;
        } else {
            flat += text[i];
        }
    }
    return flat;
}

std::string shortestDecimal(double value) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, value);
    return std::string(text, written.ptr);
}

}  // namespace fanhelper
