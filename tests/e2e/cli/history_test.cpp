// `history` and `events` as their users meet them: the built binary against a
// scripted daemon on a real socket, piped and on a pseudo-terminal, and the
// SVG it writes parsed as XML and drawn by a real renderer.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/cli/scripted_daemon.h"
#include "tests/support/process_runner.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

using Lines = std::vector<std::string>;
using Replies = std::map<std::string, std::string>;

/// A comma-joined list of `count` texts made by `entry(i)`, in brackets.
template <typename Entry>
std::string list(int count, Entry entry) {
    // A comma goes before each entry but the first, so a count of 0 gives "[]". The entry function
    // must return a std::string: the separator is a plain character pointer and needs one to be
    // joined to.
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? "," : "") + entry(i);
    }
    return out + "]";
}
// Nothing is escaped, so the word must hold no quote or backslash of its own; the words used here
// are plain lower-case ones.
std::string quoted(const std::string& word) {
    return "\"" + word + "\"";
}

/// A minute of two fans from 2025-12-19T07:40:00Z, a sample every 5 s: the
/// CPU warming (not read at the fourth), fan 0 speeding up and taken over by
/// a session halfway, the guard on from then; a take-back and the guard's
/// hand-back as events.
std::string historyObject() {
    // Twelve samples 5 s apart run from 07:40:00 to 07:40:55. The first event, at second 12, falls
    // between two samples; the second, at second 30, falls on sample 6, where the halves below
    // change over.
    const int n = 12;
    const auto text = [](int v) { return std::to_string(v); };
    // Makes an entry function for list that gives the first text for samples 0 to 5 and the second
    // from 6 on. The inner lambda captures copies, so it does not lean on the arguments it was
    // made from.
    const auto half = [](const std::string& first, const std::string& second) {
        return [=](int i) { return i < 6 ? first : second; };
    };
    return R"({"version":1,"step":5,"fans":2,"samples":{"time":)" +
           list(n, [&](int i) { return text(1766130000 + 5 * i); }) + R"(,"cpu":)" +
           list(n, [&](int i) { return i == 3 ? std::string("null") : text(50 + i); }) +
           R"(,"gpu":)" + list(n, [](int) { return std::string("null"); }) + R"(,"guard":)" +
           list(n, half(quoted("none"), quoted("thermal"))) + R"(,"fan":[{"rpm":)" +
           list(n, [&](int i) { return text(1200 + 100 * i); }) + R"(,"target":)" +
           list(n, half("null", "3000")) + R"(,"mode":)" +
           list(n, half(quoted("automatic"), quoted("manual"))) + R"(,"owner":)" +
           list(n, half(quoted("none"), quoted("session"))) + R"(},{"rpm":)" +
           list(n, [](int) { return std::string("2000"); }) + R"(,"target":)" +
           list(n, [](int) { return std::string("null"); }) + R"(,"mode":)" +
           list(n, [](int) { return quoted("automatic"); }) + R"(,"owner":)" +
           list(n, [](int) { return quoted("none"); }) +
           R"(}]},"events":[{"time":1766130012,"kind":"reassert","fan":1,"count":"2","of":"3"},)"
           R"({"time":1766130030,"kind":"guard-on","guard":"thermal","returned":"2"}]})";
}

// The counts in the head are written by hand and must match the twelve samples and two events of
// historyObject. The object follows on the same line, and the JSON case below expects it back
// unchanged.
const std::string kHistoryReply = "OK history samples=12 events=2 " + historyObject();
// The third event is of a kind the command has no sentence for: the events test expects its words
// passed through as they came, with just the time rewritten.
const std::string kEventsReply =
    "OK events=3 | 2025-12-19T07:40:12Z reassert fan=1 count=2 of=3"
    " | 2025-12-19T07:40:30Z guard-on guard=thermal returned=2"
    " | 2025-12-19T07:41:00Z fan-swap fan=0 to=1";

// What the object above becomes as a table: a null turns into an empty cell, as in the CPU column
// at 07:40:15, the whole GPU column and the targets of a fan without one. Times stay in UTC with
// their Z.
const std::string kCsv =
    "time,cpu_c,gpu_c,guard,fan0_rpm,fan0_target_rpm,fan0_mode,fan0_owner,fan1_rpm,"
    "fan1_target_rpm,fan1_mode,fan1_owner\n"
    "2025-12-19T07:40:00Z,50,,none,1200,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:05Z,51,,none,1300,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:10Z,52,,none,1400,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:15Z,,,none,1500,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:20Z,54,,none,1600,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:25Z,55,,none,1700,,automatic,none,2000,,automatic,none\n"
    "2025-12-19T07:40:30Z,56,,thermal,1800,3000,manual,session,2000,,automatic,none\n"
    "2025-12-19T07:40:35Z,57,,thermal,1900,3000,manual,session,2000,,automatic,none\n"
    "2025-12-19T07:40:40Z,58,,thermal,2000,3000,manual,session,2000,,automatic,none\n"
    "2025-12-19T07:40:45Z,59,,thermal,2100,3000,manual,session,2000,,automatic,none\n"
    "2025-12-19T07:40:50Z,60,,thermal,2200,3000,manual,session,2000,,automatic,none\n"
    "2025-12-19T07:40:55Z,61,,thermal,2300,3000,manual,session,2000,,automatic,none\n";

// The order of the members matters: the directory is made first because the daemon's socket lies
// in it, and it is destroyed last, after the daemon.
struct Scripted {
    TempDir dir;
    ScriptedDaemon daemon;
    explicit Scripted(Replies replies, std::string event = {})
        : daemon(dir.file("daemon.sock"), std::move(replies), std::move(event)) {}
};

// The zone is set for each run, so expected local times do not depend on the zone of the machine
// running the tests.
ProcessOptions withZone(const std::string& zone) {
    ProcessOptions options;
    options.env = {"TZ=" + zone};
    options.timeoutSeconds = 30;
    return options;
}

// The status is the raw one of waitpid, to be read with WIFEXITED and the like. The initial -1
// counts as neither exited nor killed, so the callers' checks fail when the terminal could not be
// set up.
struct TerminalRun {
    std::string shown;  // what the terminal got, CR LF as the terminal sends it
    int status = -1;
};

/// Runs the helper with its standard output on a pseudo-terminal `columns`
/// wide until it exits (or `stopAfter` holds in what it showed, when given:
/// then SIGINT). Standard error stays the test's.
template <typename Done>
TerminalRun onTerminal(const std::vector<std::string>& arguments, unsigned short columns,
                       const std::string& zone, Done stopAfter) {
    TerminalRun run;
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process
    // itself.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    // EXPECT_GE above records a failure but does not stop the function, so a bad descriptor has to
    // be turned away here.
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
        return run;
    }
    // Copied at once, because ptsname may return a buffer that a later call overwrites; the child
    // opens the terminal's other side by this name.
    const std::string side = ::ptsname(terminal);
    winsize size{};
    // The size is set before the fork, so the child finds the wanted width from its first look at
    // the terminal.
    size.ws_row = 50;
    size.ws_col = columns;
    EXPECT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    std::vector<std::string> argv{helperBinary()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        // The child alone opens this side. The parent does not hold it, which is why reading ends
        // once the child and whatever inherited the descriptor have gone.
        const int out = ::open(side.c_str(), O_RDWR);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        execInChild(helperBinary(), argv, {"TZ=" + zone}, "", std::nullopt);
    }
    // A limit for the whole run: a helper that hangs is killed after 30 s, and its status then
    // shows SIGKILL, which neither the exit checks nor the SIGINT checks of the tests accept.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool stopped = false;
    while (std::chrono::steady_clock::now() < deadline) {
        // The condition sees all the text so far, not just the latest chunk, so a match split over
        // two reads is still found. SIGINT is sent once, and reading goes on afterwards to collect
        // what the child still prints.
        if (!stopped && stopAfter(run.shown)) {
            ::kill(child, SIGINT);
            stopped = true;
        }
        // The wait is cut to 50 ms so that the condition and the deadline are looked at again even
        // when the child is silent. The child's exit is checked only when nothing was waiting to
        // be read, so its last output is taken first.
        pollfd ready{terminal, POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            char chunk[8192];
            const ssize_t got = ::read(terminal, chunk, sizeof chunk);
            if (got <= 0) {
                break;  // EIO: every holder of the terminal's side has gone
            }
            // Reads may end in the middle of a line or of a multi-byte character; appending the
            // raw bytes puts them together again.
            run.shown.append(chunk, static_cast<std::size_t>(got));
        } else if (::waitpid(child, &run.status, WNOHANG) == child) {
            ::close(terminal);
            return run;
        }
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &run.status, 0);
    ::close(terminal);
    return run;
}

// The terminal turns each newline into CR LF, so that pair ends a line. Empty lines are kept,
// since the tests address lines by index; text after the last CR LF is dropped.
Lines linesOf(const std::string& shown) {
    Lines lines;
    std::size_t at = 0;
    for (std::size_t end; (end = shown.find("\r\n", at)) != std::string::npos; at = end + 2) {
        lines.push_back(shown.substr(at, end - at));
    }
    return lines;
}

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx. The frame
// sign "┤" is three bytes and counts as one, so for signs one cell wide the result is the width on
// the terminal.
std::size_t characters(const std::string& text) {
    std::size_t count = 0;
    for (unsigned char c : text) {
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

TEST(HistoryCommand, PipedOrAskedItPrintsCsvOrTheDaemonsJson) {
    Scripted scripted(Replies{{"HISTORY", kHistoryReply}});
    const std::string socket = scripted.daemon.socketPath();
    struct Case {
        std::vector<std::string> arguments;
        std::string request;
        std::string out;
    };
    // The daemon gives the same reply whatever span is asked for, so the span is checked through
    // the request: one hour by default, 600 s for 10m and 86400 s for 24h.
    const Case cases[] = {
        {{"history", "--socket", socket}, "HISTORY 3600", kCsv},
        {{"history", "--csv", "--last", "10m", "--socket", socket}, "HISTORY 600", kCsv},
        {{"history", "--socket", socket, "--json", "--last", "24h"},
         "HISTORY 86400",
         historyObject() + "\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runHelper(c.arguments, withZone("UTC"));
        EXPECT_EQ(result.exitStatus, 0) << c.request;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.out);
        // One daemon serves all the cases and keeps every request, so the latest one belongs to
        // this run.
        EXPECT_EQ(scripted.daemon.requests().back(), c.request);
    }
}

TEST(HistoryCommand, OnATerminalItDrawsAPlotAsWideAsTheTerminal) {
    Scripted scripted(Replies{{"HISTORY", kHistoryReply}});
    // The plot has 8 columns fewer than the terminal. For one hour, 3600 / (2 * 92) is 19.6 and
    // 3600 / (2 * 52) is 34.6; the steps asked for are the whole seconds, 19 and 34.
    struct Case {
        unsigned short columns;
        std::string request;  // a step that gives each column about two samples
        std::string marks;    // under the columns
    };
    // 92 columns of 39 s: the take-back and the guard 18 s apart fall in
    // neighbours; 52 of 69 s: in one column, one mark for both.
    for (const Case& c : {Case{100, "HISTORY 3600 step=19", std::string(90, ' ') + "rG"},
                          Case{60, "HISTORY 3600 step=34", std::string(51, ' ') + "*"}}) {
        // The marks count back from the last sample at 07:40:55. The take-back is 43 s before it
        // and the guard 25 s: with columns of 39 s that is the last but one and the last, with
        // columns of 69 s both are in the last.
        SCOPED_TRACE(c.columns);
        // In a POSIX zone text the sign is turned round: XYZ-2 is two hours east of UTC, and needs
        // no zone database. The condition is false throughout, so the plot must end by itself.
        const TerminalRun run =
            onTerminal({"history", "--socket", scripted.daemon.socketPath()}, c.columns, "XYZ-2",
                       [](const std::string&) { return false; });
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.shown;
        EXPECT_EQ(scripted.daemon.requests().back(), c.request);
        const Lines lines = linesOf(run.shown);
        ASSERT_GE(lines.size(), 20u) << run.shown;
        // The heading in local time (two hours east), the panels' frame and
        // their axis labels, each frame line the terminal's width.
        EXPECT_EQ(lines[0], "last 1h to 09:40:55, 12 samples, 2 events");
        // The GPU was null in every sample, and the panel's title names the CPU alone.
        EXPECT_EQ(lines[1].find("      ┌ CPU °C  last 61  highest 61 ─"), 0u) << lines[1];
        EXPECT_EQ(lines[2].find("   70 ┤"), 0u) << lines[2];
        EXPECT_EQ(lines[5].find("   50 ┤"), 0u) << lines[5];
        EXPECT_EQ(lines[6].find("      ├ fan 0 rpm  last 2300  highest 2300 ─"), 0u);
        EXPECT_EQ(lines[7].find(" 3000 ┤"), 0u) << lines[7];
        EXPECT_EQ(lines[11].find("      ├ fan 1 rpm  last 2000  highest 2000 ─"), 0u);
        for (std::size_t i = 1; i <= 16; ++i) {
            EXPECT_EQ(characters(lines[i]), c.columns) << lines[i];
        }
        EXPECT_EQ(lines[16].find("      └"), 0u) << lines[16];
        // The hour shown runs from 08:40:55 to 09:40:55 local time, so both of these round times
        // lie inside it.
        EXPECT_NE(lines[17].find("09:00"), std::string::npos) << lines[17];
        EXPECT_NE(lines[17].find("09:30"), std::string::npos) << lines[17];
        EXPECT_EQ(lines[18], "events " + c.marks);
        // The legend is the same at both widths: it still explains r and G when the two events
        // share one "*".
        EXPECT_EQ(lines[19], "       r taken back, engaged again  G guard on");
        // Drawn only with the plot's characters, no terminal codes.
        EXPECT_EQ(run.shown.find('\x1b'), std::string::npos);
    }
}

TEST(HistoryCommand, TheSvgIsStandaloneAndARendererDrawsIt) {
    Scripted scripted(Replies{{"HISTORY", kHistoryReply}});
    const std::string svg = scripted.dir.file("fans.svg");
    const ProcessResult result = runHelper(
        {"history", "--svg", svg, "--last", "1h", "--socket", scripted.daemon.socketPath()},
        withZone("UTC"));
    EXPECT_EQ(result.out, "OK history_svg file=" + svg + " samples=12 events=2\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
    // The drawing is not tied to a terminal's width, and the request carries no step.
    EXPECT_EQ(scripted.daemon.requests().back(), "HISTORY 3600");
    struct stat info {};
    ASSERT_EQ(::stat(svg.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may write, everyone
    // may read.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    const ProcessResult check = runProcess("/usr/bin/env",
                                           {"python3", sourceDir() + "/tests/e2e/cli/check_svg.py",
                                            svg, scripted.dir.file("fans.png")},
                                           withZone("UTC"));
    // Stops here if the script failed, since its output is what all the checks below search.
    ASSERT_EQ(check.exitStatus, 0) << check.out << check.err;
    // The events' labelled marks, the panels' titles and the time's labels.
    for (const char* line :
         {"text: taken back, engaged again (fan 1)\n", "text: guard on\n",
          "text: CPU °C  last 61  highest 61\n", "text: fan 1 rpm  last 2000  highest 2000\n",
          "text: 07:30\n",
          "title: 07:40:12 fan 1 taken back by the system; engaged again (2 of 3)\n",
          "title: 07:40:30 thermal guard on (thermal); 2 fans handed to the system\n",
          "png: 960x518 "}) {
        EXPECT_NE(check.out.find(line), std::string::npos) << line << check.out;
    }
}

TEST(HistoryCommand, AnSvgThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    Scripted scripted(Replies{{"HISTORY", kHistoryReply}});
    // The directory "missing" is not created, so opening a file in it fails with ENOENT. The list
    // of names at the end also shows that the command did not create it.
    const std::string svg = scripted.dir.file("missing/fans.svg");
    const ProcessResult result =
        runHelper({"history", "--svg", svg, "--socket", scripted.daemon.socketPath()});
    // The same error line is expected on both standard output and standard error, so a script
    // reading either one sees it.
    const std::string line =
        "ERROR svg_not_written detail=open " + svg + ": No such file or directory\n";
    EXPECT_EQ(result.err, line);
    EXPECT_EQ(result.out, line);
    EXPECT_EQ(result.exitStatus, 3);

    // An SVG already there stays whole when the new one cannot be made.
    const std::string kept = scripted.dir.write("kept.svg", "<svg/>");
    // Without write permission on the directory no new file can be made beside kept.svg, although
    // the old file itself is writable. The socket can still be reached, as that needs just search
    // permission. The mode is put back before the checks, so that the directory can be used and
    // cleared again.
    ASSERT_EQ(::chmod(scripted.dir.path().c_str(), 0555), 0);
    const ProcessResult refused =
        runHelper({"history", "--svg", kept, "--socket", scripted.daemon.socketPath()});
    ::chmod(scripted.dir.path().c_str(), 0755);
    if (::geteuid() != 0) {  // root writes there all the same
        EXPECT_EQ(refused.exitStatus, 3);
        EXPECT_EQ(refused.err.find("ERROR svg_not_written detail=open " + kept), 0u) << refused.err;
        EXPECT_EQ(scripted.dir.read("kept.svg"), "<svg/>");
    }
    DIR* dir = ::opendir(scripted.dir.path().c_str());
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    // The name is copied into the list at once, because the entry may be overwritten by the next
    // readdir. The order of a directory is unspecified, hence the sort before comparing.
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            names.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // Holds for root as well: its second run replaces kept.svg, which leaves the same two names.
    EXPECT_EQ(names, (std::vector<std::string>{"daemon.sock", "kept.svg"})) << "no temporary left";
}

TEST(HistoryCommand, EventsAreReadableLinesInLocalTime) {
    Scripted scripted(Replies{{"EVENTS", kEventsReply}});
    const std::string socket = scripted.daemon.socketPath();
    struct Case {
        std::vector<std::string> arguments;
        std::string zone;
        std::string request;
        std::string out;
    };
    // The same three events are shown in two zones, so 07:40:12 must read 09:40:12 in the second.
    // The requests show the default span of 24 hours and 90s passed on as seconds.
    const Case cases[] = {
        {{"events", "--socket", socket},
         "UTC",
         "EVENTS 86400",
         "07:40:12 fan 1 taken back by the system; engaged again (2 of 3)\n"
         "07:40:30 thermal guard on (thermal); 2 fans handed to the system\n"
         "07:41:00 fan-swap fan=0 to=1\n"},
        {{"events", "--last", "90s", "--socket", socket},
         "XYZ-2",
         "EVENTS 90",
         "09:40:12 fan 1 taken back by the system; engaged again (2 of 3)\n"
         "09:40:30 thermal guard on (thermal); 2 fans handed to the system\n"
         "09:41:00 fan-swap fan=0 to=1\n"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runHelper(c.arguments, withZone(c.zone));
        EXPECT_EQ(result.exitStatus, 0) << c.request;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(scripted.daemon.requests().back(), c.request);
    }
    // An empty list gets a sentence of its own that names the default span, and still counts as
    // success.
    Scripted none(Replies{{"EVENTS", "OK events=0"}});
    const ProcessResult result = runHelper({"events", "--socket", none.daemon.socketPath()});
    EXPECT_EQ(result.out, "no events in the last 24h\n");
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(HistoryCommand, WhatTheDaemonRefusesOrNoDaemonAtAll) {
    Scripted refusing(
        Replies{{"HISTORY", "ERROR invalid_history"}, {"EVENTS", "ERROR invalid_history"}});
    // Both replies begin with a proper OK head and break in the body: one holds no valid JSON, the
    // other an event whose first word is no time. The command must report them as unreadable and
    // not print a part.
    Scripted garbled(Replies{{"HISTORY", "OK history samples=1 events=0 {oops"},
                             {"EVENTS", "OK events=1 | yesterday reassert"}});
    TempDir empty;
    const std::string nowhere = empty.file("none.sock");
    // The hint carries the caller's own user id, so the expected text is built from getuid.
    const std::string unavailable = "ERROR daemon_unavailable socket=" + nowhere +
                                    " hint=install it with: sudo tarnwick-fanhelper "
                                    "--install-daemon --allowed-uid " +
                                    std::to_string(::getuid());
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
        int status;
    };
    // Status 3 is for a reply that refuses or cannot be read, 69 for no daemon (EX_UNAVAILABLE)
    // and 64 for wrong words (EX_USAGE). The cases with wrong words use the socket nobody listens
    // on: had the command connected first, they would end with 69.
    const Case cases[] = {
        {{"history", "--socket", refusing.daemon.socketPath()}, "ERROR invalid_history", 3},
        {{"events", "--socket", refusing.daemon.socketPath()}, "ERROR invalid_history", 3},
        {{"history", "--socket", garbled.daemon.socketPath()},
         "ERROR history_unreadable detail=not_json",
         3},
        {{"events", "--socket", garbled.daemon.socketPath()},
         "ERROR history_unreadable detail=event",
         3},
        {{"history", "--socket", nowhere}, unavailable, 69},
        {{"events", "--last", "1h", "--socket", nowhere}, unavailable, 69},
        // Bad words are told before any connection.
        {{"history", "--last", "25h", "--socket", nowhere},
         "ERROR invalid_last hint=a span such as 30s, 10m, 1h or 24h, at most 24h",
         64},
        {{"events", "--last", "1w", "--socket", nowhere},
         "ERROR invalid_last hint=a span such as 30s, 10m, 1h or 24h, at most 24h",
         64},
        {{"history", "--csv", "--json", "--socket", nowhere},
         "Usage: tarnwick-fanhelper history [--last SPAN] [--csv | --json | --svg FILE] "
         "[--socket PATH]",
         64},
        {{"events", "--json", "--socket", nowhere},
         "Usage: tarnwick-fanhelper events [--last SPAN] [--socket PATH]",
         64},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runHelper(c.arguments);
        EXPECT_EQ(result.err, c.line + "\n");
        EXPECT_EQ(result.out, c.line + "\n");
        EXPECT_EQ(result.exitStatus, c.status) << c.line;
    }
}

// Mode 1 is shown as manual and 0 as automatic. The range 1200 to 4800 of fan 0 is also the scale
// of its spark line.
const std::string kStatusEvent =
    R"({"device":"Mac14,6","fans":[)"
    R"({"index":0,"rpm":2300,"min":1200,"max":4800,"mode":1,"target":3000},)"
    R"({"index":1,"rpm":2000,"min":1400,"max":5200,"mode":0,"target":2000}],"ftst":1})";

TEST(HistoryCommand, AWatchOnATerminalEndsEachFansLineWithItsSparkLine) {
    Scripted scripted(
        Replies{{"SESSION", "OK session v1"}, {"WATCH", "OK watch=1"}, {"HISTORY", kHistoryReply}},
        kStatusEvent);
    // The line fits 20 places, one for each 15 s of the 300 s asked for, with the 12 samples at
    // the right after 8 blanks. The signs agree with seven equal steps over the range, rounded:
    // 1400 rpm is 0.39 and stays lowest, 1500 is 0.58 and takes the second sign, 2000 is 1.56 and
    // takes the third.
    const std::string spark = "        ▁▁▁▂▂▂▂▂▃▃▃▃";  // fan 0's 12 speeds on 1200..4800
    // A watch runs until it is interrupted, so the run is stopped as soon as the spark line has
    // been seen.
    const TerminalRun run = onTerminal(
        {"watch", "1", "--socket", scripted.daemon.socketPath()}, 100, "UTC",
        [&](const std::string& shown) { return shown.find(spark) != std::string::npos; });
    EXPECT_NE(run.shown.find("fan 0: 2300 rpm, target 3000 rpm, manual (1200..4800 rpm)  " + spark),
              std::string::npos)
        << run.shown;
    EXPECT_NE(run.shown.find("fan 1: 2000 rpm, target 2000 rpm, automatic (1400..5200 rpm)  "),
              std::string::npos)
        << run.shown;
    // The watch must die of the signal itself, not catch it and exit with a status.
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT);
    // The history is the third request, after SESSION and WATCH. Using at makes a shorter list
    // throw instead of reading past its end.
    EXPECT_EQ(scripted.daemon.requests().at(2), "HISTORY 300 step=15");
}

TEST(HistoryCommand, AWatchOfADaemonWithoutAHistoryOrPipedIsAsBefore) {
    // Today's daemons answer HISTORY with ERROR unknown_command.
    Scripted scripted(Replies{{"SESSION", "OK session v1"}, {"WATCH", "OK watch=1"}}, kStatusEvent);
    // The line break directly after the bracket is part of the text, so a spark line or trailing
    // blanks would keep it from matching.
    const std::string fan0 = "fan 0: 2300 rpm, target 3000 rpm, manual (1200..4800 rpm)\r\n";
    const TerminalRun run = onTerminal({"watch", "1", "--socket", scripted.daemon.socketPath()},
                                       100, "UTC", [&](const std::string& shown) {
                                           // Waits for the line twice, searching again just past
                                           // the first match. By the second report a watch that
                                           // repeats its question would have had the chance to do
                                           // so, which gives the count below its meaning.
                                           const std::size_t first = shown.find(fan0);
                                           return first != std::string::npos &&
                                                  shown.find(fan0, first + 1) != std::string::npos;
                                       });
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.shown;
    // The daemon's refusal of HISTORY must not reach the user.
    EXPECT_EQ(run.shown.find("ERROR"), std::string::npos) << run.shown;
    // Asked once, never again.
    const std::vector<std::string> requests = scripted.daemon.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "HISTORY 300 step=15"), 1);

    // The same daemon, now with the output going to a pipe.
    Scripted piped(Replies{{"SESSION", "OK session v1"}, {"WATCH", "OK watch=1"}}, kStatusEvent);
    BackgroundProcess watch(helperBinary(), {"watch", "1", "--socket", piped.daemon.socketPath()});
    // Waits at most 200 * 50 ms, which is 10 s, for fan 1, the last line of a report. If it does
    // not come, the loop just ends and the check below fails with the text received.
    for (int i = 0; i < 200 && watch.stdoutText().find("fan 1: ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    watch.stop(SIGINT);
    // Through a pipe the lines end in a bare newline, and nothing follows the bracket.
    EXPECT_NE(
        watch.stdoutText().find("fan 0: 2300 rpm, target 3000 rpm, manual (1200..4800 rpm)\n"
                                "fan 1: 2000 rpm, target 2000 rpm, automatic (1400..5200 rpm)\n"),
        std::string::npos)
        << watch.stdoutText();
    // The whole list is compared: a piped watch has no spark line to draw and must not ask for the
    // history at all.
    EXPECT_EQ(piped.daemon.requests(), (std::vector<std::string>{"SESSION", "WATCH 1"}));
}

}  // namespace
}  // namespace fanhelper::testing
