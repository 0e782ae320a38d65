/*
 * Turns the text form of a simulated machine into a Machine plus the lines it came from, and
 * writes changed key state back into those lines. Lines are split into tokens and handed to the
 * machine or key record parser; key fields go through a lookup table into a draft, which
 * completeKey checks as a whole. References between keys wait until the last line is read, so a
 * key may name one listed further down. Parsing stops at the first problem. Spans noted while
 * parsing let updateKeyRecord replace just the changing fields, so a document must be parsed
 * before it is updated.
 */
#include "sim/machine_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "platform/text.h"
#include "sim/simulator_messages.h"
#include "sim/user_client.h"

namespace fanhelper {

namespace msg = simulator_messages;

namespace {

// begin and end are byte offsets into the raw line, end being one past the last character, and
// they count the quotes that text and value have lost. For type="ui8 " the span is 11 bytes while
// text is 9, so an edit of the line has to use the span and not the length of text.
struct Token {
    std::string text;   // quotes removed
    std::string field;  // before "=" (empty when there is none)
    std::string value;  // after "=", quotes removed
    bool hasEquals = false;
    size_t begin = 0;
    size_t end = 0;
};

struct LineError {
    std::string problem;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Splits at blanks outside double quotes; quotes group, they are not kept.
Result<std::vector<Token>, LineError> tokenize(const std::string& line) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (isBlank(line[i])) {
            ++i;
            continue;
        }
        Token token;
        token.begin = i;
        bool quoted = false;
        // Quotes may open in the middle of a token, as in type="ui8 ", so a blank ends the token
        // only while no quote is open.
        while (i < line.size() && (quoted || !isBlank(line[i]))) {
            char c = line[i++];
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            // The first "=" outside quotes splits the token; later ones belong to the value, so
            // a=b=c gives field "a" and value "b=c". A quoted "=" does not split, which lets a key
            // name contain one.
            if (c == '=' && !quoted && !token.hasEquals) {
                token.hasEquals = true;
                token.field = token.text;
                token.text += c;
                continue;
            }
            token.text += c;
            if (token.hasEquals) {
                token.value += c;
            }
        }
        // A quote has to close on its own line, because each line is tokenized separately.
        if (quoted) {
            return LineError{msg::kUnterminatedQuote};
        }
        token.end = i;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

std::optional<double> parseNumber(const std::string& text) {
    return parseDouble(text, false);
}

// Decimal, or hexadecimal with 0x; an optional minus sign for decimal only.
std::optional<int64_t> parseInteger(const std::string& text, int64_t low, int64_t high) {
    if (text.empty()) {
        return std::nullopt;
    }
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and refused at
    // the "x".
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    bool negative = !hex && digits[0] == '-';
    if (negative) {
        digits = digits.substr(1);
    }
    // Catches a lone minus sign, whose digits are empty by now, and bounds the length even when
    // the digits are leading zeros.
    if (digits.empty() || digits.size() > 16) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * (hex ? 16 : 10) + digit;
        // Tested after each digit, so value is at most 2^40 before the next multiplication, and
        // 2^40 * 16 + 15 is far from overflowing 64 bits. The widest range asked for in this file
        // ends at UINT32_MAX, so no acceptable number is lost. A caller needing larger values
        // would have to raise this bound with the overflow in mind.
        if (value > (int64_t{1} << 40)) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Each pair of digits goes through parseInteger with "0x" put in front, so both letter cases work:
// "0a1F" gives the bytes 10 and 31. An odd number of digits is refused. Empty text gives an empty
// list, which is the right length for a key of size 0.
std::optional<Bytes> parseHex(const std::string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        std::optional<int64_t> byte = parseInteger("0x" + text.substr(i, 2), 0, 255);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(*byte));
    }
    return bytes;
}

std::string hexText(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

// The shortest form that reads back as the same double.
std::string numberText(double value) {
    char buffer[64];
    // Whole numbers are printed in full; the loop below would turn 2400 into "2.4e+03", which is
    // the same number but harder to read in the file.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    // Tries more digits until the text reads back equal: 2398.8 fails as "2399" with four digits
    // and succeeds with five. Seventeen significant digits are enough for any finite double, so
    // the buffer is usable even if the loop runs to its end.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) {
            break;
        }
    }
    return buffer;
}

// The shortest number that encodes to exactly `bytes` in `type`, so a float
// written as 2398.8 is saved as 2398.8 and not as its widened double.
std::optional<std::string> valueText(const std::string& type, const Bytes& bytes) {
    std::optional<double> number = decodeNumber(type, bytes);
    if (!number) {
        return std::nullopt;
    }
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, *number);
        // Skips exponent forms of ordinary numbers, so 2400 is passed over as "2.4e+03" and
        // accepted at four digits as "2400".
        if (std::strchr(buffer, 'e') != nullptr && std::fabs(*number) < 1e15) {
            continue;
        }
        // Compares the encoded bytes and not the doubles, since the precision of the key's type
        // decides how many digits matter. This is what lets a short decimal stand for a value
        // whose widened double has a long tail.
        if (encodeNumber(type, std::strtod(buffer, nullptr)) == bytes) {
            return std::string(buffer);
        }
    }
    // Small fractions such as 0.00001 print with an exponent at each precision and were all
    // skipped above; numberText permits that form. The bytes are compared again, so text that
    // would change the value is never returned.
    std::string text = numberText(*number);
    if (encodeNumber(type, std::strtod(text.c_str(), nullptr)) == bytes) {
        return text;
    }
    return std::nullopt;
}

std::optional<std::pair<double, double>> parseRange(const std::string& text) {
    // The search starts at index 1 because the low bound needs at least one character. The first
    // ".." found is the separator: "-5..10" splits into "-5" and "10".
    size_t dots = text.find("..", 1);
    if (dots == std::string::npos) {
        return std::nullopt;
    }
    std::optional<double> low = parseNumber(text.substr(0, dots));
    std::optional<double> high = parseNumber(text.substr(dots + 2));
    // NaN needs its own test, because a comparison with NaN is false and would let it past the
    // order check. Equal bounds are accepted.
    if (!low || !high || std::isnan(*low) || std::isnan(*high) || *low > *high) {
        return std::nullopt;
    }
    return std::make_pair(*low, *high);
}

std::optional<PendingWrite> parsePending(const std::string& text) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::optional<Bytes> bytes = parseHex(text.substr(0, at));
    std::optional<double> when = parseNumber(text.substr(at + 1));
    if (!bytes || !when || !std::isfinite(*when)) {
        return std::nullopt;
    }
    return PendingWrite{*bytes, *when};
}

// READS@SECONDS, either part "-" when the reclaim does not wait for it.
std::optional<PendingReclaim> parseReclaimDue(const std::string& text) {
    size_t at = text.find('@');
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const std::string reads = text.substr(0, at);
    const std::string when = text.substr(at + 1);
    PendingReclaim reclaim;
    if (reads != "-") {
        // Zero is refused: a reclaim that does not count reads is written with "-", not with 0.
        std::optional<int64_t> count = parseInteger(reads, 1, UINT32_MAX);
        if (!count) {
            return std::nullopt;
        }
        reclaim.readsLeft = static_cast<uint32_t>(*count);
    }
    if (when != "-") {
        std::optional<double> seconds = parseNumber(when);
        if (!seconds || !std::isfinite(*seconds)) {
            return std::nullopt;
        }
        reclaim.at = *seconds;
    }
    // "-@-" would describe a reclaim that waits for nothing, so at least one part has to be
    // present.
    if (!reclaim.readsLeft && !reclaim.at) {
        return std::nullopt;
    }
    return reclaim;
}

// The inverse of parseReclaimDue: three reads left and no time become "3@-". The two have to
// change together, or a saved file will not load again.
std::string reclaimDueText(const PendingReclaim& reclaim) {
    return (reclaim.readsLeft ? std::to_string(*reclaim.readsLeft) : "-") + "@" +
           (reclaim.at ? numberText(*reclaim.at) : "-");
}

// Counts bytes, not characters, and refuses anything outside ASCII, so a name is exactly four
// one-byte characters. Blanks are allowed, though the file has to quote such a name to keep it in
// one token.
bool isKeyName(const std::string& name) {
    if (name.size() != 4) {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Asks encodeNumber to encode a zero and looks only at whether it could, so the list of numeric
// types is kept in one place.
bool isNumericType(const std::string& type) {
    return encodeNumber(type, 0).has_value();
}

// Token 0 is the record word, so fields start at index 1. Fields that are not given leave the
// machine's own defaults in place.
Result<void, LineError> parseMachineRecord(const std::vector<Token>& tokens, Machine& machine) {
    std::set<std::string> seen;
    for (size_t i = 1; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.hasEquals) {
            return LineError{msg::notAField(token.text)};
        }
        // A repeated field is refused even when both values agree, so no rule is needed for which
        // one wins.
        if (!seen.insert(token.field).second) {
            return LineError{msg::fieldTwice(token.field)};
        }
        if (token.field == "model") {
            machine.model = token.value;
        } else if (token.field == "privileged-writes") {
            if (token.value != "yes" && token.value != "no") {
                return LineError{msg::badField(token.field, token.value, "yes or no")};
            }
            machine.privilegedWrites = token.value == "yes";
        } else if (token.field == "key-table") {
            if (token.value != "sorted" && token.value != "as-listed") {
                return LineError{msg::badField(token.field, token.value, "sorted or as-listed")};
            }
            machine.keyTableAsListed = token.value == "as-listed";
        } else {
            return LineError{msg::unknownField("machine", token.field)};
        }
    }
    return {};
}

// The key under construction, with what its fields leave for the checks that
// need the whole record (value= and bytes= are read once size= is known).
struct KeyDraft {
    // key and place are the caller's objects and are filled in directly, so the draft must not
    // outlive them. After a failure they may be half filled; parseMachineText discards them in
    // that case.
    SimulatedKey& key;
    KeyRecordPlace& place;
    std::optional<std::string> value = std::nullopt;
    std::optional<std::string> bytes = std::nullopt;
    std::optional<std::string> pending = std::nullopt;
    std::optional<std::string> reclaimDue = std::nullopt;
    std::optional<std::string> since = std::nullopt;
    // Separate flags are needed because 0 is an accepted type code and an accepted size, so the
    // stored numbers cannot show whether the field was given.
    bool haveType = false;
    bool haveSize = false;
};

// Stores one field into the draft; false when its value is refused.
using FieldParser = bool (*)(const Token& token, KeyDraft& draft);

struct KeyField {
    std::string_view name;
    FieldParser parse;
    const char* expected;  // what a refused value should have been
};

bool parseType(const Token& token, KeyDraft& draft) {
    const std::string& v = token.value;
    // Only ten characters, the length of "0x" and eight digits, are tried as a number. A
    // four-character text such as 0x12 is therefore taken as a type name and not as a code.
    std::optional<int64_t> code = v.size() == 10 ? parseInteger(v, 0, 0xFFFFFFFF) : std::nullopt;
    if (code) {
        draft.key.typeCode = static_cast<uint32_t>(*code);
    } else if (isKeyName(v)) {
        draft.key.typeCode = fourCharCode(v);
    } else {
        return false;
    }
    // The name is derived from the code for both spellings, so a type written as a code and the
    // same type written as characters end up with equal names.
    draft.key.typeName = stringFromCode(draft.key.typeCode);
    draft.haveType = true;
    return true;
}

bool parseSize(const Token& token, KeyDraft& draft) {
    std::optional<int64_t> size = parseInteger(token.value, 0, 255);
    if (!size) {
        return false;
    }
    draft.key.size = static_cast<uint32_t>(*size);
    draft.haveSize = true;
    return true;
}

bool parseAttributes(const Token& token, KeyDraft& draft) {
    std::optional<int64_t> attributes = parseInteger(token.value, 0, 255);
    if (!attributes) {
        return false;
    }
    draft.key.attributes = static_cast<uint8_t>(*attributes);
    return true;
}

// value= and bytes= share one span: whichever is given is rewritten in place.
bool keepValue(const Token& token, KeyDraft& draft) {
    // The text is kept unread because size= and type= may stand later on the line. The span covers
    // the whole token, field name included, since updateKeyRecord may replace value= with bytes=
    // or the reverse.
    draft.value = token.value;
    draft.place.valueBegin = token.begin;
    draft.place.valueEnd = token.end;
    return true;
}

bool keepBytes(const Token& token, KeyDraft& draft) {
    draft.bytes = token.value;
    draft.place.valueBegin = token.begin;
    draft.place.valueEnd = token.end;
    return true;
}

bool keepPending(const Token& token, KeyDraft& draft) {
    draft.pending = token.value;
    draft.place.pendingBegin = token.begin;
    draft.place.pendingEnd = token.end;
    return true;
}

bool keepReclaimDue(const Token& token, KeyDraft& draft) {
    draft.reclaimDue = token.value;
    draft.place.reclaimBegin = token.begin;
    draft.place.reclaimEnd = token.end;
    return true;
}

bool keepSince(const Token& token, KeyDraft& draft) {
    draft.since = token.value;
    draft.place.sinceBegin = token.begin;
    draft.place.sinceEnd = token.end;
    return true;
}

bool parseFollowRate(const Token& token, KeyDraft& draft) {
    std::optional<double> rate = parseNumber(token.value);
    if (!rate || !std::isfinite(*rate) || !(*rate > 0)) {
        return false;
    }
    draft.key.followRate = *rate;
    return true;
}

// The member to fill is a template argument, so one body serves several fields while each instance
// is still a plain function that fits FieldParser.
template <uint8_t SimulatedKey::*result>
bool parseResultByte(const Token& token, KeyDraft& draft) {
    std::optional<int64_t> byte = parseInteger(token.value, 0, 255);
    if (!byte) {
        return false;
    }
    draft.key.*result = static_cast<uint8_t>(*byte);
    return true;
}

// A return code is written as the unsigned hexadecimal IOKit prints or as the
// signed value the call returns; both name the same 32 bits.
template <std::optional<int32_t> SimulatedKey::*callError>
bool parseCallError(const Token& token, KeyDraft& draft) {
    // The range joins both spellings: 0xe00002c1 is 3758097089, and its signed form -536870207 is
    // accepted as well. The cast through uint32_t below brings both to the same int32_t.
    std::optional<int64_t> code = parseInteger(token.value, INT32_MIN, UINT32_MAX);
    // Zero is IOKit's success code, so it cannot stand for a failed call.
    if (!code || *code == 0) {
        return false;
    }
    draft.key.*callError = static_cast<int32_t>(static_cast<uint32_t>(*code));
    return true;
}

template <std::optional<std::string> SimulatedKey::*reference>
bool parseKeyReference(const Token& token, KeyDraft& draft) {
    // Checks only the shape of the name. The key it refers to may come later in the file, so
    // checkReferences looks it up at the end.
    if (!isKeyName(token.value)) {
        return false;
    }
    draft.key.*reference = token.value;
    return true;
}

bool parseDelay(const Token& token, KeyDraft& draft) {
    std::optional<double> delay = parseNumber(token.value);
    if (!delay || !std::isfinite(*delay) || *delay < 0) {
        return false;
    }
    draft.key.delay = *delay;
    return true;
}

bool parseSystemMode(const Token& token, KeyDraft& draft) {
    std::optional<double> mode = parseNumber(token.value);
    if (!mode || !std::isfinite(*mode)) {
        return false;
    }
    // Whether the key's type can hold this number is left to completeKey, because type= may follow
    // on the line.
    draft.key.systemMode = *mode;
    return true;
}

bool parseReclaimReads(const Token& token, KeyDraft& draft) {
    std::optional<int64_t> reads = parseInteger(token.value, 1, UINT32_MAX);
    if (!reads) {
        return false;
    }
    draft.key.reclaimAfterReads = static_cast<uint32_t>(*reads);
    return true;
}

bool parseReclaimSeconds(const Token& token, KeyDraft& draft) {
    std::optional<double> seconds = parseNumber(token.value);
    if (!seconds || !std::isfinite(*seconds) || !(*seconds > 0)) {
        return false;
    }
    draft.key.reclaimAfterSeconds = *seconds;
    return true;
}

// A comma-separated list of the commands the system refuses for this key,
// each at most once: info, read, write.
bool parseRefused(const Token& token, KeyDraft& draft) {
    bool info = false;
    bool read = false;
    bool write = false;
    size_t begin = 0;
    for (;;) {
        const size_t comma = token.value.find(',', begin);
        // For the last word comma is npos, and the huge count that results makes substr run to the
        // end of the value.
        const std::string word = token.value.substr(begin, comma - begin);
        bool* mark = word == "info"    ? &info
                     : word == "read"  ? &read
                     : word == "write" ? &write
                                       : nullptr;
        // An empty word matches nothing, so an empty list and a trailing comma, as in "read,", are
        // refused along with unknown and repeated words.
        if (mark == nullptr || *mark) {
            return false;
        }
        *mark = true;
        if (comma == std::string::npos) {
            break;
        }
        begin = comma + 1;
    }
    // Copied only after the whole list has passed, so a refused list leaves the key's flags alone.
    draft.key.infoRefused = info;
    draft.key.readRefused = read;
    draft.key.writeRefused = write;
    return true;
}

bool parseClamp(const Token& token, KeyDraft& draft) {
    draft.key.clamp = parseRange(token.value);
    return draft.key.clamp.has_value();
}

constexpr const char* kResultByte = "a result byte such as 0x85";
constexpr const char* kReturnCode = "a non-zero IOKit return code such as 0xe00002c1";

// The table drives parseKeyRecord, so a new field needs an entry here and a parser. An entry with
// an empty expected text must have a parser that never returns false, or its error message would
// lack the hint; such fields are checked in completeKey or completeReclaim.
constexpr KeyField kKeyFields[] = {
    {"type", parseType, "four characters or a code like 0x666c7420"},
    {"size", parseSize, "a byte count from 0 to 255"},
    {"attr", parseAttributes, "a byte such as 0xd4"},
    // Read once the whole record is known, so never refused here.
    {"value", keepValue, ""},
    {"bytes", keepBytes, ""},
    {"pending", keepPending, ""},
    {"info-result", parseResultByte<&SimulatedKey::infoResult>, kResultByte},
    {"read-result", parseResultByte<&SimulatedKey::readResult>, kResultByte},
    {"write-result", parseResultByte<&SimulatedKey::writeResult>, kResultByte},
    {"call-error", parseCallError<&SimulatedKey::callError>, kReturnCode},
    {"info-call-error", parseCallError<&SimulatedKey::infoCallError>, kReturnCode},
    {"read-call-error", parseCallError<&SimulatedKey::readCallError>, kReturnCode},
    {"write-call-error", parseCallError<&SimulatedKey::writeCallError>, kReturnCode},
    {"refused", parseRefused, "info, read and/or write, joined by commas"},
    {"locked-by", parseKeyReference<&SimulatedKey::lockedBy>, "a key name"},
    {"delay", parseDelay, "seconds, 0 or more"},
    {"clamp", parseClamp, "LO..HI with LO <= HI"},
    {"follows", parseKeyReference<&SimulatedKey::follows>, "a key name"},
    {"follow-rate", parseFollowRate, "units per second, more than 0"},
    {"since", keepSince, ""},
    {"system-mode", parseSystemMode, "a number such as 3"},
    {"reclaim-after-reads", parseReclaimReads, "a count of reads, 1 or more"},
    {"reclaim-after-seconds", parseReclaimSeconds, "seconds, more than 0"},
    {"reclaim-unless", parseKeyReference<&SimulatedKey::reclaimUnless>, "a key name"},
    {"reclaim-due", keepReclaimDue, ""},
};

const KeyField* findKeyField(const std::string& name) {
    for (const KeyField& field : kKeyFields) {
        if (field.name == name) {
            return &field;
        }
    }
    return nullptr;
}

// A reclaim takes the fan back into the key's system mode, so it needs one;
// counting reads of a value that is not visible yet is left undefined, so
// it does not combine with delay=.
Result<void, LineError> completeReclaim(KeyDraft& draft) {
    SimulatedKey& key = draft.key;
    const bool reclaims = key.reclaimAfterReads || key.reclaimAfterSeconds;
    if (draft.reclaimDue) {
        key.reclaim = parseReclaimDue(*draft.reclaimDue);
        if (!key.reclaim) {
            return LineError{msg::badField("reclaim-due", *draft.reclaimDue, "READS@SECONDS")};
        }
    } else {
        // npos marks a field that the line does not have. The struct's default of 0 would not do,
        // because updateKeyRecord takes anything but npos as a real span to cut.
        draft.place.reclaimBegin = draft.place.reclaimEnd = std::string::npos;
    }
    // Without a reclaim-after field nothing can trigger a reclaim, so the fields that only qualify
    // one are errors here.
    if (!reclaims) {
        if (key.reclaimUnless) {
            return LineError{msg::needsReclaim("reclaim-unless")};
        }
        if (key.reclaim) {
            return LineError{msg::needsReclaim("reclaim-due")};
        }
        return {};
    }
    // Picks the field to name in the messages below; when both are given, the reads field is
    // named.
    const char* field = key.reclaimAfterReads ? "reclaim-after-reads" : "reclaim-after-seconds";
    if (!key.systemMode) {
        return LineError{msg::reclaimNeedsSystemMode(field)};
    }
    if (key.delay > 0) {
        return LineError{msg::reclaimWithDelay(field)};
    }
    return {};
}

// The checks that need every field of the record: the value against the
// type and size, the pending write against the size.
Result<void, LineError> completeKey(KeyDraft& draft) {
    SimulatedKey& key = draft.key;
    if (!draft.haveType) {
        return LineError{msg::missingField("type")};
    }
    if (!draft.haveSize) {
        return LineError{msg::missingField("size")};
    }
    if (draft.value && draft.bytes) {
        return LineError{msg::kValueAndBytes};
    }
    // The value starts as size zero bytes, so it has the declared length even when neither value=
    // nor bytes= is given.
    key.value.assign(key.size, 0);
    if (draft.value) {
        std::optional<double> number = parseNumber(*draft.value);
        if (!number) {
            return LineError{msg::badField("value", *draft.value, "a number")};
        }
        std::optional<Bytes> encoded = encodeNumber(key.typeName, *number);
        if (!encoded) {
            return LineError{msg::notNumericType("value", codeText(key.typeCode))};
        }
        // size= is stated independently of the type, so the two can disagree: a number that
        // encodes to two bytes is refused for a key with size=4.
        if (encoded->size() != key.size) {
            return LineError{msg::sizeDiffers("value", encoded->size(), key.size)};
        }
        key.value = *encoded;
        // Remembers that the value was written as a number, so updateKeyRecord tries value= first.
        // The bytes= branch does not set it, which keeps such a record in hexadecimal.
        key.numericValue = true;
    } else if (draft.bytes) {
        std::optional<Bytes> bytes = parseHex(*draft.bytes);
        if (!bytes) {
            return LineError{msg::badField("bytes", *draft.bytes, "hexadecimal bytes")};
        }
        if (bytes->size() != key.size) {
            return LineError{msg::sizeDiffers("bytes", bytes->size(), key.size)};
        }
        key.value = *bytes;
    } else {
        // With no spelling to preserve, the type decides how a later update writes the value.
        key.numericValue = isNumericType(key.typeName);
        draft.place.valueBegin = draft.place.valueEnd = std::string::npos;
    }
    if (draft.pending) {
        key.pending = parsePending(*draft.pending);
        if (!key.pending) {
            return LineError{msg::badField("pending", *draft.pending, "HEXBYTES@SECONDS")};
        }
        // A pending write replaces the value later, so it has to have the key's full size as well.
        if (key.pending->bytes.size() != key.size) {
            return LineError{msg::sizeDiffers("pending", key.pending->bytes.size(), key.size)};
        }
    } else {
        draft.place.pendingBegin = draft.place.pendingEnd = std::string::npos;
    }
    if (key.clamp && !isNumericType(key.typeName)) {
        return LineError{msg::notNumericType("clamp", codeText(key.typeCode))};
    }
    if (key.systemMode && !encodeNumber(key.typeName, *key.systemMode)) {
        return LineError{msg::notNumericType("system-mode", codeText(key.typeCode))};
    }
    if (key.follows && !isNumericType(key.typeName)) {
        return LineError{msg::notNumericType("follows", codeText(key.typeCode))};
    }
    // The following fields build on each other: since= needs follow-rate=, which in turn needs
    // follows=.
    if (key.followRate && !key.follows) {
        return LineError{msg::needsFollows("follow-rate")};
    }
    if (draft.since) {
        std::optional<double> since = parseNumber(*draft.since);
        if (!since || !std::isfinite(*since)) {
            return LineError{msg::badField("since", *draft.since, "seconds")};
        }
        if (!key.followRate) {
            return LineError{msg::needsFollowRate("since")};
        }
        key.since = *since;
    } else {
        draft.place.sinceBegin = draft.place.sinceEnd = std::string::npos;
    }
    return completeReclaim(draft);
}

Result<void, LineError> parseKeyRecord(const std::vector<Token>& tokens, SimulatedKey& key,
                                       KeyRecordPlace& place) {
    // The name is a bare token right after "key". One with an unquoted "=" is a field, which means
    // that the name was left out.
    if (tokens.size() < 2 || tokens[1].hasEquals) {
        return LineError{msg::kKeyWithoutName};
    }
    key.name = tokens[1].text;
    if (!isKeyName(key.name)) {
        return LineError{msg::badKeyName(key.name)};
    }
    std::set<std::string> seen;
    KeyDraft draft{key, place};
    for (size_t i = 2; i < tokens.size(); ++i) {
        const Token& token = tokens[i];
        if (!token.hasEquals) {
            return LineError{msg::notAField(token.text)};
        }
        if (!seen.insert(token.field).second) {
            return LineError{msg::fieldTwice(token.field)};
        }
        const KeyField* field = findKeyField(token.field);
        if (field == nullptr) {
            return LineError{msg::unknownField("key", token.field)};
        }
        // The parser may already have changed the draft when it refuses, which does no harm
        // because the error ends the whole parse.
        if (!field->parse(token, draft)) {
            return LineError{msg::badField(token.field, token.value, field->expected)};
        }
    }
    return completeKey(draft);
}

// Checks the keys named by locked-by= and follows= once every record is read.
Result<void, LineError> checkReferences(const Machine& machine, const SimulatedKey& key) {
    if (key.lockedBy && machine.find(*key.lockedBy) == nullptr) {
        return LineError{msg::unknownReference("locked-by", *key.lockedBy)};
    }
    if (key.reclaimUnless && machine.find(*key.reclaimUnless) == nullptr) {
        return LineError{msg::unknownReference("reclaim-unless", *key.reclaimUnless)};
    }
    if (!key.follows) {
        return {};
    }
    const SimulatedKey* current = &key;
    // Walks the chain of followed keys to its end. Returning to the starting key is a loop; the
    // step limit catches loops that do not include it, such as A to B to C and back to B, which
    // would otherwise run forever when started from A.
    for (size_t steps = 0; current->follows; ++steps) {
        const SimulatedKey* next = machine.find(*current->follows);
        if (next == nullptr) {
            return LineError{msg::unknownReference("follows", *current->follows)};
        }
        if (next == &key || steps > machine.keys.size()) {
            return LineError{msg::followsItself(key.name)};
        }
        current = next;
    }
    // Keys along the chain that follow another were checked by completeKey; the last one follows
    // nothing, so its type is checked here.
    if (!isNumericType(current->typeName)) {
        return LineError{msg::notNumericType("follows", codeText(current->typeCode))};
    }
    return {};
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A line feed at the very end adds no empty line, so "a\n" gives one line, while empty lines
    // in the middle are kept and line numbers stay right. A carriage return before the line feed
    // is dropped.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

Result<MachineDocument, MachineFileError> parseMachineText(const std::string& text,
                                                           const std::string& name) {
    MachineDocument document;
    document.lines = splitLines(text);
    bool haveMachine = false;
    for (size_t index = 0; index < document.lines.size(); ++index) {
        const std::string& line = document.lines[index];
        // Adds the file name and the line number, counted from 1, to a bare problem text.
        auto fail = [&](const std::string& problem) {
            return MachineFileError{name, static_cast<int>(index + 1), problem};
        };
        // Comes before the comment test, so comment lines have to be valid UTF-8 too.
        if (!isValidUtf8(line)) {
            return fail(msg::kNotUtf8);
        }
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        Result<std::vector<Token>, LineError> tokens = tokenize(line);
        if (!tokens) {
            return fail(tokens.error().problem);
        }
        // Token 0 exists because the line has a character that is not blank. A first token with
        // "=" is no record word, so machine=x is reported as unknown.
        const std::string& record = tokens.value()[0].text;
        if (record == "machine" && !tokens.value()[0].hasEquals) {
            if (haveMachine) {
                return fail(msg::kMachineTwice);
            }
            haveMachine = true;
            Result<void, LineError> parsed = parseMachineRecord(tokens.value(), document.machine);
            if (!parsed) {
                return fail(parsed.error().problem);
            }
        } else if (record == "key" && !tokens.value()[0].hasEquals) {
            SimulatedKey key;
            KeyRecordPlace place;
            place.line = index;
            Result<void, LineError> parsed = parseKeyRecord(tokens.value(), key, place);
            if (!parsed) {
                return fail(parsed.error().problem);
            }
            // Tested before the key is stored, or the search would find the key itself.
            if (document.machine.find(key.name) != nullptr) {
                return fail(msg::duplicateKey(key.name));
            }
            // keys and places grow together and share their index; updateKeyRecord relies on this,
            // so code that reorders or removes keys has to do the same to places.
            document.machine.keys.push_back(std::move(key));
            document.places.push_back(place);
        } else {
            return fail(msg::unknownRecord(record));
        }
    }
    // Runs after all records are stored, and uses the place to report the line of the key that
    // holds the bad reference.
    for (size_t k = 0; k < document.machine.keys.size(); ++k) {
        Result<void, LineError> checked =
            checkReferences(document.machine, document.machine.keys[k]);
        if (!checked) {
            return MachineFileError{name, static_cast<int>(document.places[k].line + 1),
                                    checked.error().problem};
        }
    }
    document.machine.buildKeyTable();
    return document;
}

void updateKeyRecord(MachineDocument& document, size_t index) {
    const SimulatedKey& key = document.machine.keys[index];
    KeyRecordPlace& place = document.places[index];
    std::string& line = document.lines[place.line];

    // When no decimal reproduces the bytes exactly, the value is written as bytes= even for a
    // numeric key, so saving never alters it.
    std::optional<std::string> numeric =
        key.numericValue ? valueText(key.typeName, key.value) : std::nullopt;
    std::string valueField = numeric ? "value=" + *numeric : "bytes=" + hexText(key.value);
    std::string pendingField;
    if (key.pending) {
        pendingField =
            "pending=" + hexText(key.pending->bytes) + "@" + numberText(key.pending->visibleAt);
    }
    std::string reclaimField;
    if (key.reclaim) {
        reclaimField = "reclaim-due=" + reclaimDueText(*key.reclaim);
    }
    std::string sinceField;
    if (key.since) {
        sinceField = "since=" + numberText(*key.since);
    }

    // Cut the old fields out, the last one first so the earlier spans hold.
    struct Span {
        size_t begin, end;
    };
    std::vector<Span> spans;
    if (place.valueBegin != std::string::npos) {
        spans.push_back({place.valueBegin, place.valueEnd});
    }
    if (place.pendingBegin != std::string::npos) {
        spans.push_back({place.pendingBegin, place.pendingEnd});
    }
    if (place.reclaimBegin != std::string::npos) {
        spans.push_back({place.reclaimBegin, place.reclaimEnd});
    }
    if (place.sinceBegin != std::string::npos) {
        spans.push_back({place.sinceBegin, place.sinceEnd});
    }
    // The fields may stand in any order on the line, so the spans are sorted by position before
    // they are cut.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    // Stays valid through the cuts, since nothing before the first span is removed. As an example,
    // "value=3 delay=1 pending=04@2" becomes "value=4 delay=1" once the pending write has been
    // applied: the pending field goes with its blank, then the old value, and the new value is put
    // where the old one began.
    size_t insertAt = spans.empty() ? std::string::npos : spans[0].begin;
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        size_t begin = it->begin;
        size_t end = it->end;
        // With a later span removed, drop the blank before it as well.
        if (it != spans.rend() - 1) {
            while (begin > 0 && isBlank(line[begin - 1])) {
                --begin;
            }
        }
        line.erase(begin, end - begin);
    }
    // The fields go back together where the first of them was, in the order
    // value, pending, reclaim, since.
    std::string fields = valueField;
    // Each offset allows for the blank put before its field, and is used only if that field is
    // written. With "value=4" at 20, the offset is 7 + 1 = 8, so pending= begins at 28.
    const size_t pendingOffset = fields.size() + 1;
    if (!pendingField.empty()) {
        fields += " " + pendingField;
    }
    const size_t reclaimOffset = fields.size() + 1;
    if (!reclaimField.empty()) {
        fields += " " + reclaimField;
    }
    const size_t sinceOffset = fields.size() + 1;
    if (!sinceField.empty()) {
        fields += " " + sinceField;
    }
    size_t fieldsAt = insertAt;
    // The line had none of these fields, so they go at its end, after exactly one blank.
    if (insertAt == std::string::npos) {
        while (!line.empty() && isBlank(line.back())) {
            line.pop_back();
        }
        line += ' ';
        fieldsAt = line.size();
    }
    line.insert(fieldsAt, fields);
    // The spans are renewed to match the edited line, because the next update cuts by them; stale
    // ones would remove the wrong text. Fields no longer present get npos.
    place.valueBegin = fieldsAt;
    place.valueEnd = fieldsAt + valueField.size();
    if (pendingField.empty()) {
        place.pendingBegin = place.pendingEnd = std::string::npos;
    } else {
        place.pendingBegin = fieldsAt + pendingOffset;
        place.pendingEnd = place.pendingBegin + pendingField.size();
    }
    if (reclaimField.empty()) {
        place.reclaimBegin = place.reclaimEnd = std::string::npos;
    } else {
        place.reclaimBegin = fieldsAt + reclaimOffset;
        place.reclaimEnd = place.reclaimBegin + reclaimField.size();
    }
    if (sinceField.empty()) {
        place.sinceBegin = place.sinceEnd = std::string::npos;
    } else {
        place.sinceBegin = fieldsAt + sinceOffset;
        place.sinceEnd = place.sinceBegin + sinceField.size();
    }
}

// The result can differ from the parsed text even without updates: carriage returns dropped by
// splitLines do not come back, and a last line without a line feed gains one.
std::string documentText(const MachineDocument& document) {
    std::string text;
    for (const std::string& line : document.lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace fanhelper
