/*
 * Runs the two commands that show what the daemon remembers. Each parses its options, asks the
 * daemon with a one-line request, decodes the whole reply and only then prints, so a malformed
 * reply yields an error instead of partial output. For history the output form is settled first,
 * because it decides how many points can be shown and therefore how coarse the samples requested
 * are. Failures are returned as exit statuses, with usage kept apart from failed.
 */
#include "cli/history/history_commands.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/daemon_client_commands.h"
#include "cli/history/event_lines.h"
#include "cli/history/history_chart.h"
#include "cli/history/history_csv.h"
#include "cli/history/history_data.h"
#include "cli/history/history_messages.h"
#include "cli/history/history_options.h"
#include "cli/history/history_plot.h"
#include "cli/history/history_svg.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/print_error.h"
#include "platform/text.h"

namespace fanhelper {

namespace {

namespace msg = history_messages;

/// A day of samples of several fans is a few MiB on one line.
constexpr std::size_t kHistoryLineLimit = 32 * 1024 * 1024;
// Steps no longer than this are not requested, since averaging over them would merge nothing.
constexpr int kSamplingSeconds = 5;
constexpr int kLongestStep = 3600;
constexpr std::size_t kDefaultWidth = 80;
/// About the SVG's width in points: more samples would not show.
constexpr int kSvgPoints = 900;
// Columns taken off the terminal's width before the number of plotted points is worked out.
constexpr std::size_t kPlotFrameColumns = 8;

// Tries the terminal on standard output first, then a positive COLUMNS, then the default, so the
// result is at least 1.
std::size_t terminalWidth() {
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    if (const char* columns = std::getenv("COLUMNS")) {
        if (const auto value = parseInt32(columns); value && *value > 0) {
            return static_cast<std::size_t>(*value);
        }
    }
    return kDefaultWidth;
}

/// The local time's offset from UTC at `time`, in seconds east.
long utcOffsetAt(std::int64_t time) {
    const auto seconds = static_cast<std::time_t>(time);
    std::tm parts{};
    // A time that cannot be converted is shown in UTC.
    return localtime_r(&seconds, &parts) != nullptr ? parts.tm_gmtoff : 0;
}

/// HISTORY for `seconds`, averaged over steps that give each of `points`
/// at least about two samples (none: every sample).
std::string historyRequest(int seconds, int points) {
    std::string request = "HISTORY " + std::to_string(seconds);
    // An 80-column terminal leaves 72 points, so an hour gives 3600 / 144 = 25 and the request
    // ends in step=25. For an SVG of the same hour 3600 / 1800 = 2 is under the sampling interval,
    // and no step is sent. Zero points must be caught before the division.
    const int step = points > 0 ? std::min(seconds / (2 * points), kLongestStep) : 0;
    if (step > kSamplingSeconds) {
        request += " step=" + std::to_string(step);
    }
    return request;
}

ExitStatus writeSvg(const std::string& path, const std::string& svg) {
    const FileReplacement how{0644, std::nullopt, false, true};
    const auto written = replaceFile(path, how, [&svg](int fd, const std::string& temporary) {
        return writeAll(fd, svg) ? Result<void, SystemError>::success()
                                 : lastSystemError("write", temporary);
    });
    if (!written.ok()) {
        SystemError error = written.error();
        // The failure may name the temporary file, which means nothing to the user, so the
        // requested path is put in its place.
        error.path = path;
        printError(msg::svgNotWritten(error.text()));
        return ExitStatus::failed;
    }
    return ExitStatus::success;
}

}  // namespace

ExitStatus historyCommand(const std::vector<std::string>& arguments) {
    const auto options = parseHistoryOptions(wordsBesideSocket(arguments));
    if (!options.ok()) {
        printError(options.error());
        return ExitStatus::usage;
    }
    HistoryOutput output = options.value().output;
    if (output == HistoryOutput::automatic) {
        // From here on, automatic means a plot on a terminal; piped output has become CSV.
        output = ::isatty(STDOUT_FILENO) == 1 ? HistoryOutput::automatic : HistoryOutput::csv;
    }
    const int seconds = options.value().span.seconds;
    const std::size_t width = output == HistoryOutput::automatic ? terminalWidth() : 0;
    int points = 0;
    if (output == HistoryOutput::automatic) {
        // The width is unsigned, so a terminal of 8 columns or fewer must be caught before the
        // subtraction, which would otherwise wrap to a huge number.
        points = static_cast<int>(width > kPlotFrameColumns ? width - kPlotFrameColumns : 1);
    } else if (output == HistoryOutput::svg) {
        points = kSvgPoints;
    }
    // The request is built from the parsed options, but askDaemon receives the full arguments,
    // including the words left out for the options parser.
    const auto reply = askDaemon(arguments, historyRequest(seconds, points), kHistoryLineLimit);
    if (!reply.ok()) {
        return reply.error();
    }
    const auto history = decodeHistoryReply(reply.value());
    if (!history.ok()) {
        printError(msg::unreadable(history.error()));
        return ExitStatus::failed;
    }
    const std::int64_t now = std::time(nullptr);
    // One offset serves the whole chart, which keeps its time axis even; eventsCommand looks one
    // up for each event instead.
    const long utcOffset = utcOffsetAt(now);
    switch (output) {
        case HistoryOutput::csv:
            std::fputs(historyCsv(history.value()).c_str(), stdout);
            break;
        case HistoryOutput::json:
            // Prints the daemon's own text, not a re-encoding of it. The dereference relies on
            // decodeHistoryReply having succeeded above, since that needs the same object text.
            printLine(*historyObjectText(reply.value()));
            break;
        case HistoryOutput::svg: {
            const SvgFrame frame{seconds, options.value().span.text, now, utcOffset};
            const ExitStatus written =
                writeSvg(options.value().svgPath, historySvg(history.value(), frame));
            if (written != ExitStatus::success) {
                return written;
            }
            printLine(msg::svgWritten(options.value().svgPath, history.value().time.size(),
                                      history.value().events.size()));
            break;
        }
        case HistoryOutput::automatic: {
            const PlotFrame frame{width, seconds, options.value().span.text, now, utcOffset};
            for (const std::string& line : historyPlot(history.value(), frame)) {
                printLine(line);
            }
            break;
        }
    }
    return ExitStatus::success;
}

ExitStatus eventsCommand(const std::vector<std::string>& arguments) {
    const auto options = parseEventsOptions(wordsBesideSocket(arguments));
    if (!options.ok()) {
        printError(options.error());
        return ExitStatus::usage;
    }
    const auto reply = askDaemon(
        arguments, "EVENTS " + std::to_string(options.value().span.seconds), kHistoryLineLimit);
    if (!reply.ok()) {
        return reply.error();
    }
    const auto events = decodeEventsReply(reply.value());
    if (!events.ok()) {
        printError(msg::unreadable(events.error()));
        return ExitStatus::failed;
    }
    // No events is still a success: the message is printed and the loop below has nothing to do.
    if (events.value().empty()) {
        printLine(msg::noEvents(options.value().span.text));
    }
    for (const HistoryEvent& event : events.value()) {
        // The offset is taken at the event's own time, so events on either side of a daylight
        // saving change each show the clock of their moment.
        printLine(eventLine(event, clockText(event.time, utcOffsetAt(event.time))));
    }
    return ExitStatus::success;
}

}  // namespace fanhelper
