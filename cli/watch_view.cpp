/*
 * Renders one status event as text lines and builds the terminal sequence that puts them in place
 * of the previous ones. Text that is no JSON object, an error event and a missing fan list each
 * end watchBlock early with two lines, while a missing or odd value within a fan only becomes a
 * question mark or the unknown mode. redrawnBlock knows nothing of events; it needs the line count
 * of the block shown before.
 */
#include "cli/watch_view.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/daemon_client_messages.h"
#include "fans/fan_modes.h"

namespace fanhelper {

namespace {

namespace msg = daemon_client_messages;
using nlohmann::json;
using namespace fan_modes;

std::string wholeRpm(const json& value) {
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        return "?";
    }
    return std::to_string(std::lround(value.get<double>()));
}

std::string_view modeWord(const json& value) {
    if (!value.is_number()) {
        return msg::kWatchModeUnknown;
    }
    const double mode = value.get<double>();
    if (std::fabs(mode - kManualMode) < kModeTolerance) {
        return msg::kWatchModeManual;
    }
    if (std::fabs(mode - kAutomaticMode) < kModeTolerance) {
        return msg::kWatchModeAutomatic;
    }
    if (std::fabs(mode - kSystemMode) < kModeTolerance) {
        return msg::kWatchModeSystem;
    }
    return msg::kWatchModeUnknown;
}

// Strings come out bare; other values go through dump(), which would put quotes around a string.
std::string text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return "?";
    }
    return found->is_string() ? found->get<std::string>() : found->dump();
}

// An empty result makes sparkLine fall back to the range of the values themselves.
std::optional<double> numberOf(const json& value) {
    if (!value.is_number() || !std::isfinite(value.get<double>())) {
        return std::nullopt;
    }
    return value.get<double>();
}

}  // namespace

std::vector<std::string> watchBlock(std::string_view eventJson, std::string_view time,
                                    const FanSpeeds& sparks) {
    // With exceptions off, a parse error yields a discarded value, which is no object and so ends
    // in the unreadable line.
    const json event = json::parse(eventJson, nullptr, /*allow_exceptions=*/false);
    if (!event.is_object()) {
        return {std::string(time), std::string(msg::kWatchUnreadableEvent)};
    }
    if (const auto error = event.find("error"); error != event.end()) {
        return {std::string(time),
                msg::watchStatusUnavailable(error->is_string() ? error->get<std::string>()
                                                               : error->dump())};
    }
    const auto fans = event.find("fans");
    if (fans == event.end() || !fans->is_array()) {
        return {std::string(time), std::string(msg::kWatchUnreadableEvent)};
    }
    std::vector<std::string> lines{std::string(time) + "  " + text(event, "device") +
                                   "  ftst=" + text(event, "ftst")};
    for (const json& fan : *fans) {
        if (!fan.is_object()) {
            continue;
        }
        // A missing key falls back to a null value, which the helpers show as unknown.
        std::string line = msg::watchFanLine(
            text(fan, "index"), wholeRpm(fan.value("rpm", json())),
            wholeRpm(fan.value("target", json())), modeWord(fan.value("mode", json())),
            wholeRpm(fan.value("min", json())), wholeRpm(fan.value("max", json())));
        const json index = fan.value("index", json());
        // Sparks are keyed by int, so an index that is missing or not an integer finds none, and
        // the fan's line goes without.
        if (const auto speeds =
                index.is_number_integer() ? sparks.find(index.get<int>()) : sparks.end();
            speeds != sparks.end()) {
            line += "  " + sparkLine(speeds->second, WatchSparks::kCells,
                                     numberOf(fan.value("min", json())),
                                     numberOf(fan.value("max", json())));
        }
        lines.push_back(std::move(line));
    }
    if (fans->empty()) {
        lines.emplace_back(msg::kWatchNoFans);
    }
    return lines;
}

std::string redrawnBlock(std::size_t previousLines, const std::vector<std::string>& lines) {
    std::string out;
    // Each line ends in a line feed, so the cursor rests just below the block, and going up by its
    // line count reaches its first line: 3 lines give ESC [3F. This holds only while no line wraps
    // on the terminal. The first block, with 0 previous lines, gets no escape sequence.
    if (previousLines > 0) {
        // Up to the first line of the last block, then clear to the end.
        out += "\x1b[" + std::to_string(previousLines) + "F\x1b[J";
    }
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace fanhelper
