/*
 * Turns launchctl's printed replies into a job state or an override entry. Both readers check the
 * exit status first, then send the output through one line walker, which tracks brace depth and
 * hands each trimmed line to a callback that matches literal prefixes.
 */
#include "install/launchd_state.h"

#include <cstdlib>

#include "platform/text.h"

namespace fanhelper {
namespace {

// Calls `each` with every line of `text`, white space trimmed, and the depth
// of braces it stands at (the job's own lines are at depth 1).
template <typename Each>
void forEachLine(std::string_view text, Each each) {
    int depth = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string line = trimWhitespace(text.substr(0, end));
        // Closing braces count before the callback and opening ones after it, so both stand at the
        // outer depth: a block opened at 1 has contents at 2 and its brace at 1.
        if (line.ends_with("}")) {
            --depth;
        }
        each(line, depth);
        if (line.ends_with("{")) {
            ++depth;
        }
        // On the last line end + 1 would wrap to 0 and the loop would never advance.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

std::optional<std::string> valueAfter(const std::string& line, std::string_view name) {
    if (!line.starts_with(name)) {
        return std::nullopt;
    }
    return line.substr(name.size());
}

}  // namespace

LaunchdJobState jobStateFrom(const LaunchctlResult& print) {
    LaunchdJobState job;
    job.loaded = print.status == 0;
    if (!job.loaded) {
        return job;
    }
    forEachLine(print.output, [&job](const std::string& line, int depth) {
        if (depth != 1) {
            return;
        }
        if (auto state = valueAfter(line, "state = ")) {
            job.state = *state;
        } else if (auto pid = valueAfter(line, "pid = ")) {
            char* end = nullptr;
            const long value = std::strtol(pid->c_str(), &end, 10);
            // Only a wholly numeric, positive value counts: "412" is kept, "412x" and "0" leave
            // pid unset.
            if (end != pid->c_str() && *end == '\0' && value > 0) {
                job.pid = value;
            }
        } else if (auto code = valueAfter(line, "last exit code = ")) {
            job.lastExit = *code;
        } else if (auto signal = valueAfter(line, "last terminating signal = ")) {
            job.lastExit = *signal;
        }
    });
    return job;
}

std::optional<LaunchdOverride> overrideFrom(const LaunchctlResult& printDisabled,
                                            std::string_view label) {
    if (printDisabled.status != 0) {
        return std::nullopt;
    }
    // The closing quote keeps a longer label that starts with this one from matching.
    const std::string key = "\"" + std::string(label) + "\" => ";
    LaunchdOverride found = LaunchdOverride::none;
    forEachLine(printDisabled.output, [&](const std::string& line, int) {
        if (auto value = valueAfter(line, key)) {
            // Any other value, such as "false", reads as enabled; the last matching line wins.
            found = (*value == "disabled" || *value == "true") ? LaunchdOverride::disabled
                                                               : LaunchdOverride::enabled;
        }
    });
    return found;
}

}  // namespace fanhelper
