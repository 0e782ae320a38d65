/*
 * Talks to the daemon over its socket in single lines. Each entry point that connects takes the
 * socket path from its arguments, sends its request and leaves the answer to awaitReply. askDaemon
 * and heldCommand send one request and then finish sending, while watchCommand sends two on the
 * same connection and goes on to loop over event lines. The helpers print the error line before
 * they return a status, so callers pass that status on without printing again.
 */
#include "cli/daemon_client_commands.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "cli/daemon_client_messages.h"
#include "cli/watch_view.h"
#include "platform/option_value.h"
#include "platform/print_error.h"
#include "platform/result.h"
#include "platform/stop_signals.h"
#include "platform/text.h"
#include "protocol/daemon_line_connection.h"
#include "protocol/fan_daemon.h"
#include "protocol/protocol_messages.h"

namespace fanhelper {

namespace {

namespace msg = daemon_client_messages;
using Ending = DaemonLineConnection::Ending;

constexpr int kReplyTimeoutMilliseconds = 30'000;
constexpr int kDefaultWatchSeconds = 2;
constexpr std::string_view kSocketOption = "--socket";
// The trailing space is part of the match, so cutting the prefix off leaves the event's text with
// no leading space.
constexpr std::string_view kEventPrefix = "EVENT ";

std::string socketPath(const std::vector<std::string>& arguments) {
    return optionValue(arguments, kSocketOption).value_or(std::string(FanDaemon::socketPath));
}

bool isError(std::string_view reply) {
    // substr stops at the end of a shorter reply, so an empty or cut-off line compares unequal
    // instead of throwing.
    return reply.substr(0, protocol_messages::kErrorWord.size()) == protocol_messages::kErrorWord;
}

ExitStatus unavailable(const std::string& path) {
    printError(msg::unavailable(path, ::getuid()));
    return ExitStatus::unavailable;
}

ExitStatus refused(const std::string& path) {
    printError(msg::refused(path, ::getuid()));
    return ExitStatus::unavailable;
}

/// Connects, or says why not; nothing when connected.
std::optional<ExitStatus> connect(DaemonLineConnection& connection, const std::string& path) {
    switch (connection.open(path)) {
        case DaemonLineConnection::Opening::connected:
            return std::nullopt;
        case DaemonLineConnection::Opening::notPermitted:
            return refused(path);
        case DaemonLineConnection::Opening::noDaemon:
            break;
    }
    return unavailable(path);
}

/// Waits for the daemon's answer to the request just sent: its `OK` line, or
/// the status it ends with once told (a connection closed without a line is
/// a daemon that admits another user).
Result<std::string, ExitStatus> awaitReply(DaemonLineConnection& connection,
                                           const std::string& path) {
    const DaemonLineConnection::Next reply = connection.nextLine(kReplyTimeoutMilliseconds);
    // Tested before the general case below, because a close without a line gets the hint about
    // another user, while the remaining endings without a line count as no reply.
    if (reply.ending == Ending::closed) {
        return refused(path);
    }
    if (reply.ending != Ending::line) {
        printError(msg::kNoReply);
        return ExitStatus::failed;
    }
    if (isError(reply.line)) {
        printError(reply.line);
        return ExitStatus::failed;
    }
    return reply.line;
}

/// The time a block is headed with: the local clock on a terminal, UTC in
/// ISO form for a program reading the lines.
std::string blockTime(bool terminal) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "";
    // Only the chosen conversion runs, so the literal Z is printed for UTC alone. The longer form
    // takes 20 characters plus the terminator and fits; if the conversion fails, the text stays
    // empty.
    if (terminal ? localtime_r(&now, &parts) != nullptr : gmtime_r(&now, &parts) != nullptr) {
        (void)std::strftime(text, sizeof text, terminal ? "%H:%M:%S" : "%Y-%m-%dT%H:%M:%SZ",
                            &parts);
    }
    return text;
}

}  // namespace

std::vector<std::string> wordsBesideSocket(const std::vector<std::string>& arguments) {
    std::vector<std::string> words;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Skips the option and the word after it: "watch --socket /tmp/s 5" leaves just "5". As
        // the last word, the option moves i past the end and the loop stops.
        if (arguments[i] == kSocketOption) {
            ++i;
        } else {
            words.push_back(arguments[i]);
        }
    }
    return words;
}

Result<std::string, ExitStatus> askDaemon(const std::vector<std::string>& arguments,
                                          const std::string& request) {
    const std::string path = socketPath(arguments);
    DaemonLineConnection connection;
    if (const auto failed = connect(connection, path)) {
        return *failed;
    }
    if (!connection.sendLine(request)) {
        // A failed send is told as a refusal, just as awaitReply tells a connection closed before
        // any line.
        return refused(path);
    }
    connection.finishSending();
    return awaitReply(connection, path);
}

ExitStatus heldCommand(const std::vector<std::string>& arguments) {
    // Judged before connecting, so a usage mistake is reported even when no daemon is running.
    if (!wordsBesideSocket(arguments).empty()) {
        printError(msg::kHeldUsage);
        return ExitStatus::usage;
    }
    const std::string path = socketPath(arguments);
    DaemonLineConnection connection;
    if (const auto failed = connect(connection, path)) {
        return *failed;
    }
    if (!connection.sendLine("HELD")) {
        return refused(path);
    }
    connection.finishSending();
    const auto reply = awaitReply(connection, path);
    if (!reply.ok()) {
        return reply.error();
    }
    printLine(reply.value());
    return ExitStatus::success;
}

ExitStatus watchCommand(const std::vector<std::string>& arguments) {
    int seconds = kDefaultWatchSeconds;
    const std::vector<std::string> words = wordsBesideSocket(arguments);
    if (words.size() > 1) {
        printError(msg::kInvalidWatch);
        return ExitStatus::usage;
    }
    if (!words.empty()) {
        const auto asked = parseInt32(words.front());
        // The empty case comes first because the comparisons dereference the number. 1 and 60
        // pass; 0, 61 and "abc" end with the usage status.
        if (!asked || *asked < 1 || *asked > 60) {
            printError(msg::kInvalidWatch);
            return ExitStatus::usage;
        }
        seconds = *asked;
    }
    const std::string path = socketPath(arguments);
    DaemonLineConnection connection;
    if (const auto failed = connect(connection, path)) {
        return *failed;
    }
    catchStopSignals(StopSignals::notIgnored);
    // The session's opening and the watch are answered before any event.
    for (const std::string& request :
         {std::string("SESSION"), "WATCH " + std::to_string(seconds)}) {
        if (!connection.sendLine(request)) {
            return refused(path);
        }
        // WATCH goes out only after SESSION has been answered without an error. The successful
        // replies themselves are not shown.
        if (const auto reply = awaitReply(connection, path); !reply.ok()) {
            return reply.error();
        }
    }
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    // Height of the block last drawn, which redrawnBlock needs to draw over it; 0 means nothing is
    // on the screen yet.
    std::size_t shownLines = 0;
    while (true) {
        // The reply timeout is not used here: with a watch of 60 seconds, a quiet gap between
        // events can outlast its 30 seconds.
        const DaemonLineConnection::Next next = connection.nextLine(-1, stopWakeDescriptor());
        if (next.ending == Ending::stopped) {
            // Ending by a signal skips the flush that a normal exit does, so buffered output is
            // written first.
            std::fflush(stdout);
            endBySignal(stopSignal());
        }
        if (next.ending != Ending::line) {
            printError(msg::kWatchEnded);
            return ExitStatus::failed;
        }
        if (next.line.compare(0, kEventPrefix.size(), kEventPrefix) != 0) {
            continue;
        }
        const std::vector<std::string> block = watchBlock(
            std::string_view(next.line).substr(kEventPrefix.size()), blockTime(terminal));
        if (terminal) {
            std::fputs(redrawnBlock(shownLines, block).c_str(), stdout);
            shownLines = block.size();
        } else {
            for (const std::string& line : block) {
                printLine(line);
            }
        }
        // Output to a pipe is normally held back until the buffer fills, so each block is pushed
        // out as it comes. A failed flush ends the watch, which would otherwise go on with its
        // output lost.
        if (std::fflush(stdout) != 0) {
            return ExitStatus::outputFailed;
        }
    }
}

}  // namespace fanhelper
