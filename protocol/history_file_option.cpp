/*
 * Picks the history file path out of an argument list: the first occurrence of the option decides,
 * and a value that breaks a path rule makes the result invalid rather than absent.
 */
#include "protocol/history_file_option.h"

#include <algorithm>

#include "platform/text.h"

namespace fanhelper {

HistoryFileArgument historyFileFromArguments(const std::vector<std::string>& arguments) {
    const auto option = std::find(arguments.begin(), arguments.end(), kHistoryFileOption);
    if (option == arguments.end()) {
        return {};
    }
    if (option + 1 == arguments.end()) {
        return {false, std::nullopt};
    }
    const std::string& path = *(option + 1);
    const bool controls = std::any_of(path.begin(), path.end(), [](char c) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and
        // would count as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' ||
        path.size() > kLongestHistoryFilePath || controls || !isValidUtf8(path)) {
        return {false, std::nullopt};
    }
    return {true, path};
}

}  // namespace fanhelper
