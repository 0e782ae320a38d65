#include "smc/codecs.h"

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>

namespace fanhelper {

namespace {

// Type names are compared as whole, case-sensitive texts: the SMC reports
// them exactly, and "FPE2" or "Ui16" are not the layouts below.
enum class Layout { ui8, ui16, ui32, si8, si16, fpe2, sp78, ioft, flt, unknown };

Layout layoutOf(std::string_view type) {
    if (type == "ui8 " || type == "ui8") {
        return Layout::ui8;
    }
    if (type == "si8 " || type == "si8") {
        return Layout::si8;
    }
    if (type == "si16") {
        return Layout::si16;
    }
    if (type == "ioft") {
        return Layout::ioft;
    }
    if (type == "ui16") {
        return Layout::ui16;
    }
    if (type == "ui32") {
        return Layout::ui32;
    }
    if (type == "fpe2") {
        return Layout::fpe2;
    }
    if (type == "sp78") {
        return Layout::sp78;
    }
    if (type == "flt " || type == "FLT " || type == "flt") {
        return Layout::flt;
    }
    return Layout::unknown;
}

size_t bytesUsed(Layout layout) {
    switch (layout) {
        case Layout::ui8:
        case Layout::si8:
            return 1;
        case Layout::ui16:
        case Layout::si16:
        case Layout::fpe2:
        case Layout::sp78:
            return 2;
        case Layout::ui32:
        case Layout::flt:
            return 4;
        case Layout::ioft:
            return kLongestNumberSize;
        case Layout::unknown:
            break;
    }
    return 0;
}

// Rounds halves away from zero, then clamps to 0..max; a NaN fails the
// "r >= 0" test and becomes 0, infinities land on the bounds.
double roundClampUnsigned(double value, double max) {
    double r = std::round(value);
    if (!(r >= 0)) {
        return 0;
    }
    return std::fmin(r, max);
}

Bytes bigEndian(uint32_t value, size_t count) {
    Bytes out(count);
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    }
    return out;
}

// Double to single with IEEE round-to-nearest-even, also for finite values
// beyond the single range: a plain cast of those is undefined behaviour in C++.
float toSingle(double value) {
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX) {
        // Halfway between FLT_MAX and 2^128; FLT_MAX has an odd significand,
        // so the tie goes to infinity.
        const double halfway = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
        float magnitude =
            std::fabs(value) >= halfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
        return std::signbit(value) ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

}  // namespace

uint32_t fourCharCode(std::string_view text) {
    uint32_t code = 0;
    for (size_t i = 0; i < text.size() && i < 4; ++i) {
        code = (code << 8) | static_cast<uint8_t>(text[i]);
    }
    return code;
}

std::string stringFromCode(uint32_t code) {
    std::string text(4, '\0');
    for (int i = 0; i < 4; ++i) {
        auto byte = static_cast<uint8_t>(code >> (8 * (3 - i)));
        if (byte >= 0x80) {
            return {};
        }
        text[static_cast<size_t>(i)] = static_cast<char>(byte);
    }
    return text;
}

uint32_t get32(const Bytes& bytes, int offset) {
    auto at = static_cast<size_t>(offset);
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void put32(Bytes& bytes, int offset, uint32_t value) {
    auto at = static_cast<size_t>(offset);
    for (size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::optional<double> decodeNumber(std::string_view type, const Bytes& bytes) {
    Layout layout = layoutOf(type);
    if (layout == Layout::unknown || bytes.size() < bytesUsed(layout)) {
        return std::nullopt;
    }
    auto word16 = [&] { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); };
    switch (layout) {
        case Layout::ui8:
            return bytes[0];
        case Layout::ui16:
            return word16();
        case Layout::ui32:
            return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                   static_cast<uint32_t>(bytes[2]) << 8 | static_cast<uint32_t>(bytes[3]);
        case Layout::si8:
            return static_cast<int8_t>(bytes[0]);
        case Layout::si16:
            return static_cast<int16_t>(word16());
        case Layout::fpe2:
            return word16() * 0.25;
        case Layout::sp78:
            return static_cast<int16_t>(word16()) * 0.00390625;
        case Layout::ioft: {
            // Unsigned 48.16 fixed point, least significant byte first, as
            // Apple silicon reports it; a double keeps the top 53 bits.
            uint64_t raw = 0;
            for (size_t i = kLongestNumberSize; i-- > 0;) {
                raw = raw << 8 | bytes[i];
            }
            return std::ldexp(static_cast<double>(raw), -16);
        }
        case Layout::flt: {
            // The single-precision layout is little-endian, as ioft is.
            uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                            static_cast<uint32_t>(bytes[2]) << 16 |
                            static_cast<uint32_t>(bytes[3]) << 24;
            return static_cast<double>(std::bit_cast<float>(bits));
        }
        case Layout::unknown:
            break;
    }
    return std::nullopt;
}

std::optional<Bytes> encodeNumber(std::string_view type, double value) {
    switch (layoutOf(type)) {
        case Layout::flt: {
            auto bits = std::bit_cast<uint32_t>(toSingle(value));
            return Bytes{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                         static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
        }
        case Layout::fpe2:
            return bigEndian(static_cast<uint32_t>(roundClampUnsigned(value * 4, 65535)), 2);
        case Layout::sp78: {
            double r = std::round(value * 256);
            r = r >= -32768 ? std::fmin(r, 32767) : -32768;
            auto bits = static_cast<uint16_t>(static_cast<int16_t>(r));
            return bigEndian(bits, 2);
        }
        case Layout::ui8:
            return bigEndian(static_cast<uint32_t>(roundClampUnsigned(value, 255)), 1);
        case Layout::ui16:
            return bigEndian(static_cast<uint32_t>(roundClampUnsigned(value, 65535)), 2);
        case Layout::ui32:
            return bigEndian(static_cast<uint32_t>(roundClampUnsigned(value, 4294967295.0)), 4);
        case Layout::si8:
        case Layout::si16:
        case Layout::ioft:
            // Read-only here: sensors report these, and no key the helper
            // writes has them, so nothing is ever written in a layout that
            // has not been seen to take.
            break;
        case Layout::unknown:
            break;
    }
    return std::nullopt;
}

}  // namespace fanhelper
