#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history_event.h"
#include "history/history_sample.h"
#include "platform/result.h"
#include "platform/system_error.h"

namespace fanhelper {

/// What the history file keeps: samples and events, each oldest first.
struct HistoryContent {
    std::vector<HistorySample> samples;
    std::vector<HistoryEvent> events;

    bool operator==(const HistoryContent&) const = default;
};

/// The largest history file read, in bytes (a day of samples of many fans
/// takes a fraction of it).
inline constexpr size_t kMostHistoryFileBytes = 8 * 1024 * 1024;

/// The file's text, version 1: a first line "tarnwick-fanhelper history 1",
/// "fans <n>", then a line per sample, "S <time> <cpu> <gpu> <guard>" and
/// " <rpm> <target> <mode> <owner>" per fan, and a line per event,
/// "E <time> <kind> <fan> <key>=<value>...", a reading not read and an event
/// without a fan as "-". Samples all have the fan count of the last one.
std::string encodeHistoryFile(const HistoryContent& content);

/// The content of a file's text; the first fault found ("line <n>: <what>")
/// when it is not one this version wrote, or holds more than a day of
/// samples or more events than are kept, times out of order, values out of
/// range or lines too long. Nothing of a faulty file is taken.
Result<HistoryContent, std::string> decodeHistoryFile(std::string_view text);

/// The file at `path` when there is one: refused (a reason) when it is not a
/// regular file of `owner` that only its owner may write, is larger than
/// kMostHistoryFileBytes, cannot be read or does not decode; nothing when no
/// file is there.
Result<std::optional<HistoryContent>, std::string> readHistoryFile(const std::string& path,
                                                                   uid_t owner);

/// Replaces the file at `path` (mode 0600) with `content`, atomically.
Result<void, SystemError> writeHistoryFile(const std::string& path, const HistoryContent& content);

}  // namespace fanhelper
