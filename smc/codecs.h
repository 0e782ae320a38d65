#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace fanhelper {

/// The code of a four-character text: its first (up to) four UTF-8 bytes, the
/// first one in the most significant position. "ab" gives 0x6162, "" gives 0.
uint32_t fourCharCode(std::string_view text);

/// The four characters of a code, most significant byte first, NUL and control
/// characters kept. Any byte of 0x80 or above gives the empty text.
std::string stringFromCode(uint32_t code);

/// The little-endian 32-bit word at `offset` (0 <= offset <= size - 4).
uint32_t get32(const Bytes& bytes, int offset);

/// Stores `value` little-endian at `offset` (0 <= offset <= size - 4).
void put32(Bytes& bytes, int offset, uint32_t value);

/// The most bytes any numeric layout uses (ioft's eight); that many zero
/// bytes decode in every layout the codecs know.
inline constexpr size_t kLongestNumberSize = 8;

/// The number held by `bytes` in the layout of SMC type `type` (exact,
/// case-sensitive name), or nothing for an unknown type or too few bytes.
/// Integer and fixed-point layouts are big-endian (unsigned ui8, ui16, ui32,
/// fpe2 with two fraction bits; signed si8, si16, sp78 with eight fraction
/// bits) except ioft, unsigned 48.16 fixed point in eight little-endian
/// bytes; "flt " is a little-endian single.
std::optional<double> decodeNumber(std::string_view type, const Bytes& bytes);

/// `value` in the layout of SMC type `type`, rounded (halves away from zero)
/// and clamped to the layout's range; nothing for an unknown type and for the
/// layouts that are only ever read (si8, si16, ioft).
std::optional<Bytes> encodeNumber(std::string_view type, double value);

}  // namespace fanhelper
