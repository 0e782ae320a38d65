#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// `bytes` as UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string decodeUtf8Lossy(std::string_view bytes);

/// True when `bytes` is valid UTF-8.
bool isValidUtf8(std::string_view bytes);

/// `text` (valid UTF-8) without leading and trailing white space and line
/// breaks: tab, U+000A..U+000D, U+0085, and the separators Zs, Zl and Zp.
/// Bytes that are not valid UTF-8 count as characters that are not white space.
std::string trimWhitespace(std::string_view text);

/// The pieces of `text` between occurrences of `separator`, empty pieces
/// dropped ("12,,x," gives "12" and "x"). The views point into `text`.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator);

/// What flattenLines does with a carriage return just before a line feed.
enum class CarriageReturns {
    /// Every carriage return stays: only line feeds are line breaks.
    keep,
    /// A CR LF pair is one line break and goes as a whole.
    partOfLineBreak,
};

/// `text` as one line, for a daemon reply: every line break becomes " | ".
/// Every other byte, a carriage return on its own included, stays as it is.
std::string flattenLines(std::string_view text, CarriageReturns carriageReturns);

/// Strict decimal integers: optional "+" or "-", one or more ASCII digits,
/// nothing else, in range. For the unsigned form a "-" reads only with value 0.
std::optional<int32_t> parseInt32(std::string_view text);
std::optional<uint32_t> parseUInt32(std::string_view text);

/// The whole text read as strtod reads it in the C locale (decimal and
/// hexadecimal forms, inf/infinity/nan in any case). Nothing when empty, when
/// it starts with white space, when it holds a NUL, when the conversion fails,
/// or when anything is left unread. With `rejectRangeError`, a value strtod reports as out of
/// range (ERANGE) is refused too.
std::optional<double> parseDouble(std::string_view text, bool rejectRangeError);

/// The shortest decimal text that reads back as `value` ("50", "55.5",
/// "0.1"), whatever the locale; "inf", "-inf" or "nan" for those.
std::string shortestDecimal(double value);

}  // namespace fanhelper
