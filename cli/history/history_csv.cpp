/*
 * Writes the decoded history as CSV text, one row per sample, with the columns of each fan
 * appended after the shared ones. Header and rows are built by separate loops over the same fans,
 * so a column added to one must be added at the same place in the other.
 */
#include "cli/history/history_csv.h"

#include "cli/history/history_chart.h"

namespace fanhelper {

namespace {

// A field with a comma, a quote or a line break is quoted, its quotes doubled.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string numberField(const std::optional<double>& value) {
    return value ? decimalText(*value) : std::string();
}

}  // namespace

std::string historyCsv(const History& history) {
    std::string out = "time,cpu_c,gpu_c,guard";
    for (std::size_t fan = 0; fan < history.fans.size(); ++fan) {
        const std::string name = "fan" + std::to_string(fan);
        out += "," + name + "_rpm," + name + "_target_rpm," + name + "_mode," + name + "_owner";
    }
    out += '\n';
    // The index runs over the times and is used unchecked in the other columns. decodeHistoryReply
    // guarantees equal lengths; a History built in another way must keep to that too.
    for (std::size_t i = 0; i < history.time.size(); ++i) {
        out += utcTimeText(history.time[i]) + "," + numberField(history.cpu[i]) + "," +
               numberField(history.gpu[i]) + "," + csvField(history.guard[i]);
        for (const FanSamples& fan : history.fans) {
            out += "," + numberField(fan.rpm[i]) + "," + numberField(fan.target[i]) + "," +
                   csvField(fan.mode[i]) + "," + csvField(fan.owner[i]);
        }
        out += '\n';
    }
    return out;
}

}  // namespace fanhelper
