#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fanhelper {

/// Where the daemon keeps its history through a restart (none unless given).
inline constexpr std::string_view kHistoryFileOption = "--history-file";
/// The longest path it takes, in bytes (a Mac's PATH_MAX less its NUL).
inline constexpr size_t kLongestHistoryFilePath = 1023;

/// The first --history-file of some arguments: whether it reads, and its
/// path when given.
struct HistoryFileArgument {
    bool valid = true;
    std::optional<std::string> path;
};

/// Invalid when the option is the last argument or its value is not an
/// absolute path of valid UTF-8 without control characters, that names no
/// folder (ends in no "/") and is at most kLongestHistoryFilePath bytes;
/// no path when it is not given.
HistoryFileArgument historyFileFromArguments(const std::vector<std::string>& arguments);

}  // namespace fanhelper
