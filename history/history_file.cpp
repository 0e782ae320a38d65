/*
 * Saves the history as lines of text and reads it back under strict checks. The first line names
 * the format, the second gives the fan count, and the rest are samples (S) or events (E) whose
 * words are separated by single spaces. Encoding cleans names and rounds readings; decoding stops
 * at the first bad line and returns its number and problem instead of partial content. Reading
 * from disk first checks the file's kind, size and owner, and writing goes through a replacement
 * file.
 */
#include "history/history_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "history/history_ring.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/text.h"

namespace fanhelper {
namespace {

constexpr std::string_view kFirstLine = "tarnwick-fanhelper history 1";
constexpr std::string_view kNone = "-";
constexpr size_t kMostFans = 32;
constexpr size_t kLongestLine = 4096;
constexpr size_t kLongestWord = 128;
constexpr double kHottest = 300;
constexpr double kFastest = 65534;

// Rounds to a tenth, so 61.26 becomes 61.3. Infinities and NaN are saved as "-" like a missing
// reading, because readingOf refuses them.
std::string reading(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) {
        return std::string(kNone);
    }
    return shortestDecimal(std::round(*value * 10) / 10);
}

// Splits at each space without merging neighbours, so "S  5" gives "S", "" and "5", and a doubled
// space upsets the word count. An empty line gives one empty word, so callers may look at the
// first word unchecked. The views point into the line and must not outlive it.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> found;
    size_t at = 0;
    while (at <= line.size()) {
        const size_t space = line.find(' ', at);
        const size_t end = space == std::string_view::npos ? line.size() : space;
        found.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return found;
}

std::optional<int64_t> timeOf(std::string_view text) {
    // Ten digits at most keep the sum far below the int64_t limit; the final check then narrows
    // the range to 32 bits, up to 4294967295. Signs are refused by the digit test.
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    return value <= 0xffffffffLL ? std::optional<int64_t>(value) : std::nullopt;
}

/// "-" is nothing; otherwise a plain decimal number from `lowest` to `highest`.
bool readingOf(std::string_view text, double lowest, double highest, std::optional<double>& value) {
    // "-" succeeds with an empty value, so callers that need a number must also test the value
    // itself.
    if (text == kNone) {
        value.reset();
        return true;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) {
            return false;  // no hexadecimal, exponent, inf or nan
        }
    }
    const std::optional<double> parsed = parseDouble(text, true);
    if (!parsed || *parsed < lowest || *parsed > highest) {
        return false;
    }
    value = parsed;
    return true;
}

/// A word of printable ASCII without spaces, of a sane length.
bool isWord(std::string_view text) {
    if (text.empty() || text.size() > kLongestWord) {
        return false;
    }
    for (char c : text) {
        if (c <= ' ' || c > '~' || c == '|') {
            return false;
        }
    }
    return true;
}

// '=' is not among the allowed characters, so the first '=' in a field surely ends its key.
bool isKey(std::string_view text) {
    if (text.empty() || text.size() > 32) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

class Decoder {
  public:
    Result<HistoryContent, std::string> decode(std::string_view text) {
        if (text.size() > kMostHistoryFileBytes) {
            return std::string("larger than ") + std::to_string(kMostHistoryFileBytes) + " bytes";
        }
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            // Counted before the line is judged, so that messages number lines from 1.
            ++line_;
            // Each line must end in a line feed, so a text cut off in the middle of a line is
            // refused rather than read with a shortened last value.
            if (end == std::string_view::npos) {
                return fault("no line feed at the end");
            }
            if (!take(text.substr(at, end - at))) {
                return fault(problem_);
            }
            at = end + 1;
        }
        // The loop can end without an error after no line or only the first one; both lack the fan
        // count.
        if (line_ < 2) {
            return fault(line_ == 0 ? "empty" : "no fan count");
        }
        return std::move(content_);
    }

  private:
    std::string fault(const std::string& what) const {
        return "line " + std::to_string(line_) + ": " + what;
    }

    // Always returns false, so a check can record its problem and give up in one return statement.
    bool fails(const char* what) {
        problem_ = what;
        return false;
    }

    bool take(std::string_view text) {
        if (text.size() > kLongestLine) {
            return fails("too long");
        }
        if (line_ == 1) {
            return text == kFirstLine || fails("not a history file of version 1");
        }
        const std::vector<std::string_view> parts = words(text);
        if (line_ == 2) {
            std::optional<double> fans;
            // readingOf also accepts "-" and fractions, so an absent value and one such as 2.5 are
            // refused here. The upper limit bounds the word count expected of a sample.
            if (parts.size() != 2 || parts[0] != "fans" ||
                !readingOf(parts[1], 0, kMostFans, fans) || !fans || *fans != std::floor(*fans)) {
                return fails("no fan count");
            }
            fans_ = static_cast<size_t>(*fans);
            return true;
        }
        if (parts[0] == "S") {
            return sample(parts);
        }
        if (parts[0] == "E") {
            return event(parts);
        }
        return fails("neither a sample nor an event");
    }

    bool sample(const std::vector<std::string_view>& parts) {
        // Five words come first (S, time, two temperatures, guard), then four per fan (speed,
        // target, mode, owner). With two fans that makes 13 words, the second fan starting at
        // index 9. Checking the count first keeps the indexing below in bounds.
        if (parts.size() != 5 + 4 * fans_) {
            return fails("a sample of another fan count");
        }
        if (content_.samples.size() >= HistoryRing::kMostSamples) {
            return fails("more than a day of samples");
        }
        HistorySample sample;
        const std::optional<int64_t> time = timeOf(parts[1]);
        if (!time) {
            return fails("a bad time");
        }
        // Equal times are accepted; only a step backwards is refused. averageByStep relies on this
        // order.
        if (!content_.samples.empty() && *time < content_.samples.back().time) {
            return fails("a sample older than the one before");
        }
        sample.time = *time;
        std::optional<SampledGuard> guard = sampledGuardNamed(parts[4]);
        if (!readingOf(parts[2], -kHottest, kHottest, sample.cpu) ||
            !readingOf(parts[3], -kHottest, kHottest, sample.gpu) || !guard) {
            return fails("a bad temperature or guard");
        }
        sample.guard = *guard;
        for (size_t fan = 0; fan < fans_; ++fan) {
            const size_t at = 5 + 4 * fan;
            FanSample kept;
            const std::optional<SampledMode> mode = sampledModeNamed(parts[at + 2]);
            if (!readingOf(parts[at], 0, kFastest, kept.rpm) ||
                !readingOf(parts[at + 1], 0, kFastest, kept.target) || !mode ||
                !isWord(parts[at + 3])) {
                return fails("a bad fan reading");
            }
            kept.mode = *mode;
            kept.owner = std::string(parts[at + 3]);
            sample.fans.push_back(std::move(kept));
        }
        content_.samples.push_back(std::move(sample));
        return true;
    }

    bool event(const std::vector<std::string_view>& parts) {
        // Four words are E, time, kind and fan, which leaves room for at most 16 fields.
        if (parts.size() < 4 || parts.size() > 20) {
            return fails("an event of too few or too many fields");
        }
        if (content_.events.size() >= HistoryRing::kMostEvents) {
            return fails("more events than are kept");
        }
        HistoryEvent event;
        const std::optional<int64_t> time = timeOf(parts[1]);
        // Events are compared only with earlier events, so their lines may stand before, between
        // or after the samples.
        if (!time || (!content_.events.empty() && *time < content_.events.back().time)) {
            return fails("a bad time");
        }
        event.time = *time;
        if (!isKey(parts[2])) {
            return fails("a bad kind");
        }
        event.kind = std::string(parts[2]);
        if (parts[3] != kNone) {
            std::optional<double> fan;
            if (!readingOf(parts[3], 0, kMostFans, fan) || !fan || *fan != std::floor(*fan)) {
                return fails("a bad fan");
            }
            event.fan = static_cast<int>(*fan);
        }
        for (size_t i = 4; i < parts.size(); ++i) {
            // Splits at the first '=' only: "why=a=b" has the key "why" and the value "a=b".
            const size_t equals = parts[i].find('=');
            if (equals == std::string_view::npos || !isKey(parts[i].substr(0, equals)) ||
                !isWord(parts[i].substr(equals + 1))) {
                return fails("a bad field");
            }
            event.fields.emplace_back(std::string(parts[i].substr(0, equals)),
                                      std::string(parts[i].substr(equals + 1)));
        }
        content_.events.push_back(std::move(event));
        return true;
    }

    HistoryContent content_;
    size_t line_ = 0;
    size_t fans_ = 0;
    std::string problem_;
};

}  // namespace

std::string encodeHistoryFile(const HistoryContent& content) {
    // The file has one fan count for all its samples, so the newest sample decides it and samples
    // with another count are left out. Without samples it is 0.
    const size_t fans = content.samples.empty() ? 0 : content.samples.back().fans.size();
    std::string text = std::string(kFirstLine) + "\nfans " + std::to_string(fans) + "\n";
    for (const HistorySample& sample : content.samples) {
        if (sample.fans.size() != fans) {
            continue;
        }
        text += "S " + std::to_string(sample.time) + " " + reading(sample.cpu) + " " +
                reading(sample.gpu) + " " + std::string(sampledGuardName(sample.guard));
        for (const FanSample& fan : sample.fans) {
            text += " " + reading(fan.rpm) + " " + reading(fan.target) + " " +
                    std::string(sampledModeName(fan.mode)) + " " + eventValue(fan.owner);
        }
        text += '\n';
    }
    for (const HistoryEvent& event : content.events) {
        text += "E " + std::to_string(event.time) + " " + eventValue(event.kind) + " " +
                (event.fan ? std::to_string(*event.fan) : std::string(kNone));
        for (const auto& [key, value] : event.fields) {
            text += " " + eventValue(key) + "=" + eventValue(value);
        }
        text += '\n';
    }
    return text;
}

Result<HistoryContent, std::string> decodeHistoryFile(std::string_view text) {
    return Decoder().decode(text);
}

Result<std::optional<HistoryContent>, std::string> readHistoryFile(const std::string& path,
                                                                   uid_t owner) {
    struct stat info {};
    // lstat does not follow a symbolic link, so the kind and size are those of the path itself. A
    // missing file is no error: it gives a success holding no content.
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::optional<HistoryContent>();
        }
        return "lstat " + path + ": " + std::strerror(errno);
    }
    // Refuses an oversized file before it is loaded into memory. The decoder checks the size again
    // on the text actually read, as the file may change in between.
    if (S_ISREG(info.st_mode) && static_cast<size_t>(info.st_size) > kMostHistoryFileBytes) {
        return path + ": larger than " + std::to_string(kMostHistoryFileBytes) + " bytes";
    }
    const Result<std::optional<std::string>, SystemError> text = readTrustedFileIfAny(path, owner);
    if (!text) {
        return text.error().text();
    }
    if (!text.value()) {
        return path + ": not a regular file of its owner that only its owner may write";
    }
    Result<HistoryContent, std::string> content = decodeHistoryFile(*text.value());
    if (!content) {
        return path + ": " + content.error();
    }
    return std::optional<HistoryContent>(std::move(content).value());
}

Result<void, SystemError> writeHistoryFile(const std::string& path, const HistoryContent& content) {
    const std::string text = encodeHistoryFile(content);
    FileReplacement how;
    how.mode = 0600;
    // The callback borrows the text, which lives until this function returns. The error is taken
    // right after the failed write, before another call can change errno.
    Result<FileDescriptor, SystemError> replaced =
        replaceFile(path, how, [&text](int fd, const std::string& temporary) {
            return writeAll(fd, text) ? Result<void, SystemError>::success()
                                      : lastSystemError("write", temporary);
        });
    if (!replaced) {
        return replaced.error();
    }
    return Result<void, SystemError>::success();
}

}  // namespace fanhelper
