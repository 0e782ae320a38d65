/*
 * Turns the profile and curve command lines into requests, sends them through askDaemon and prints
 * the replies. The words left beside the socket option are checked before anything is sent, so a
 * usage error never reaches the daemon; an error from askDaemon becomes the exit status unchanged.
 */
#include "cli/profile_commands.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/daemon_client_commands.h"
#include "cli/daemon_client_messages.h"
#include "platform/print_error.h"
#include "protocol/daemon_line_connection.h"

namespace fanhelper {
namespace {

namespace msg = daemon_client_messages;

struct ProfileWord {
    std::string_view word;
    std::string_view request;
};
constexpr ProfileWord kProfileWords[] = {
    {"save", "SAVE"}, {"set", "SET"},       {"use", "USE"},   {"list", "LIST"},
    {"show", "SHOW"}, {"delete", "DELETE"}, {"boot", "BOOT"}, {"power", "POWER"},
};

/// The profile the command line's `curve` keeps its curves in.
constexpr std::string_view kCliProfile = "cli";

// A word goes into the request line as it is: one with a space, a line
// feed or another control character would split it or add a request.
bool plainWord(const std::string& word) {
    return !word.empty() && std::none_of(word.begin(), word.end(), [](char c) {
        // Where char is signed, UTF-8 bytes above 0x7f would be negative and count as control
        // characters; the cast lets them through.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

// True for an empty list too, so callers check for missing words themselves.
bool plainWords(const std::vector<std::string>& words) {
    return std::all_of(words.begin(), words.end(), plainWord);
}

std::string joined(std::string request, const std::vector<std::string>& words, size_t from) {
    for (size_t i = from; i < words.size(); ++i) {
        request += ' ' + words[i];
    }
    return request;
}

}  // namespace

ExitStatus profileCommand(const std::vector<std::string>& arguments) {
    const std::vector<std::string> words = wordsBesideSocket(arguments);
    const ProfileWord* found = nullptr;
    for (const ProfileWord& each : kProfileWords) {
        if (!words.empty() && words.front() == each.word) {
            found = &each;
        }
    }
    if (!found || !plainWords(words)) {
        printError(msg::kProfileUsage);
        return ExitStatus::usage;
    }
    // The first word is replaced by its request form, hence the join from index 1: the words use
    // quiet become USE quiet.
    const auto reply =
        askDaemon(arguments,
                  joined(std::string(msg::kProfileRequest) + std::string(found->request), words, 1),
                  DaemonLineConnection::kDefaultLineLimit);
    if (!reply.ok()) {
        return reply.error();
    }
    printLine(reply.value());
    return ExitStatus::success;
}

ExitStatus curveCommand(const std::vector<std::string>& arguments) {
    const std::vector<std::string> words = wordsBesideSocket(arguments);
    if (words.size() < 3 || !plainWords(words)) {
        printError(msg::kCurveUsage);
        return ExitStatus::usage;
    }
    const std::string cli(kCliProfile);
    // For the words all TC0P 40:20,80:100 the request ends in SET cli all curve TC0P 40:20,80:100.
    const std::string set =
        joined(std::string(msg::kProfileRequest) + "SET " + cli + " " + words.front() + " curve",
               words, 1);
    // SET comes first because USE applies the profile it fills. If SET fails, USE is not sent; if
    // only USE fails, the reply to SET has already been printed.
    for (const std::string& request : {set, std::string(msg::kProfileRequest) + "USE " + cli}) {
        const auto reply = askDaemon(arguments, request, DaemonLineConnection::kDefaultLineLimit);
        if (!reply.ok()) {
            return reply.error();
        }
        printLine(reply.value());
    }
    return ExitStatus::success;
}

}  // namespace fanhelper
