// The history file: what is written reads back, and a file this version did
// not write, or one made to hurt, is refused whole with the line at fault.
#include "history/history_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "history/history_ring.h"
#include "tests/support/temp_dir.h"

namespace fanhelper {
namespace {

// Two samples and two events that between them cover present and missing values. The second sample
// is a copy of the first, 5 s later and with a gpu temperature added; the second fan has no
// readings at all.
HistoryContent someHistory() {
    HistoryContent content;
    HistorySample sample;
    sample.time = 1766130000;
    sample.cpu = 61.5;
    sample.guard = SampledGuard::thermal;
    sample.fans = {FanSample{1800, 1800, SampledMode::manual, "profile:quiet"},
                   FanSample{std::nullopt, std::nullopt, SampledMode::unknown, "none"}};
    content.samples.push_back(sample);
    sample.time += 5;
    sample.gpu = 40;
    content.samples.push_back(sample);
    // The event times fall between the two samples, yet the file lists the samples first and the
    // events after them.
    HistoryEvent sleep = history_events::sleep(1, {1});
    sleep.time = 1766130001;
    HistoryEvent failsafe = history_events::failsafe(0, "Tp01");
    failsafe.time = 1766130002;
    content.events = {sleep, failsafe};
    return content;
}

constexpr const char* kHeader = "tarnwick-fanhelper history 1\nfans 1\n";

// The exact text is pinned as well as the round trip, because a change made to both the writer and
// the reader would still read back but could not read files already on disk. A missing value is
// written as a dash.
TEST(HistoryFile, WhatIsWrittenReadsBack) {
    const HistoryContent content = someHistory();
    const std::string text = encodeHistoryFile(content);
    EXPECT_EQ(text,
              "tarnwick-fanhelper history 1\nfans 2\n"
              "S 1766130000 61.5 - thermal 1800 1800 manual profile:quiet - - unknown none\n"
              "S 1766130005 61.5 40 thermal 1800 1800 manual profile:quiet - - unknown none\n"
              "E 1766130001 sleep - returned=1 still_manual=1\n"
              "E 1766130002 failsafe 0 sensor=Tp01\n");
    const Result<HistoryContent, std::string> decoded = decodeHistoryFile(text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded.value(), content);
    // A header with no fans and no records is a valid, empty history.
    EXPECT_TRUE(decodeHistoryFile("tarnwick-fanhelper history 1\nfans 0\n"));
}

TEST(HistoryFile, RefusesAFileItDidNotWrite) {
    struct Case {
        const char* name;
        std::string text;
        std::string fault;
    };
    // A valid sample at time 100, put before one at 99 so that only the order of the two is at
    // fault.
    const std::string sample = "S 100 50 - none 1800 - manual request\n";
    const std::string tooManySamples = [&] {
        std::string text = kHeader;
        for (size_t i = 0; i <= HistoryRing::kMostSamples; ++i) {
            text += "S " + std::to_string(100 + i) + " - - none - - unknown none\n";
        }
        return text;
    }();
    const Case cases[] = {
        {"empty", "", "line 0: empty"},
        {"another version", "tarnwick-fanhelper history 2\nfans 1\n",
         "line 1: not a history file of version 1"},
        {"no fan count", "tarnwick-fanhelper history 1\n", "line 1: no fan count"},
        {"a fan count too high", "tarnwick-fanhelper history 1\nfans 99\n", "line 2: no fan count"},
        {"no line feed at the end", std::string(kHeader) + "S 100 - - none - - unknown none",
         "line 3: no line feed at the end"},
        {"another fan count", std::string(kHeader) + "S 100 - - none\n",
         "line 3: a sample of another fan count"},
        {"times going back", std::string(kHeader) + sample + "S 99 - - none - - unknown none\n",
         "line 4: a sample older than the one before"},
        {"a hexadecimal rpm", std::string(kHeader) + "S 100 - - none 0x10 - manual none\n",
         "line 3: a bad fan reading"},
        {"nan", std::string(kHeader) + "S 100 nan - none - - manual none\n",
         "line 3: a bad temperature or guard"},
        {"an rpm out of range", std::string(kHeader) + "S 100 - - none 70000 - manual none\n",
         "line 3: a bad fan reading"},
        {"an unknown mode", std::string(kHeader) + "S 100 - - none - - spinning none\n",
         "line 3: a bad fan reading"},
        {"a control character", std::string(kHeader) + "S 100 - - none - - manual a\tb\n",
         "line 3: a bad fan reading"},
        {"a huge time", std::string(kHeader) + "S 99999999999 - - none - - manual none\n",
         "line 3: a bad time"},
        {"a line too long", std::string(kHeader) + "E 1 x - k=" + std::string(5000, 'a') + "\n",
         "line 3: too long"},
        {"an event without its fan", std::string(kHeader) + "E 1 wake\n",
         "line 3: an event of too few or too many fields"},
        {"a field without a value", std::string(kHeader) + "E 1 wake - reapplied\n",
         "line 3: a bad field"},
        {"a kind in capitals", std::string(kHeader) + "E 1 WAKE - reapplied=1\n",
         "line 3: a bad kind"},
        {"another line", std::string(kHeader) + "X 1\n", "line 3: neither a sample nor an event"},
        {"more than a day", tooManySamples,
         "line " + std::to_string(3 + HistoryRing::kMostSamples) + ": more than a day of samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<HistoryContent, std::string> decoded = decodeHistoryFile(c.text);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.fault);
    }
}

// Goes from a missing file to a good one, then spoils one thing at a time: the mode, the path, the
// size and the content. The effective user is passed as the expected owner because the test
// creates the files itself.
TEST(HistoryFile, IsWrittenWholeAndReadOnlyWhenItsOwnersAlone) {
    testing::TempDir dir;
    const std::string path = dir.file("history");
    const Result<std::optional<HistoryContent>, std::string> none =
        readHistoryFile(path, geteuid());
    // A file that does not exist is no error: the result succeeds and holds an empty optional,
    // which callers must tell apart from a refusal.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
    ASSERT_TRUE(writeHistoryFile(path, someHistory()));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const Result<std::optional<HistoryContent>, std::string> read =
        readHistoryFile(path, geteuid());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read.value(), someHistory());

    // The content is still the good history, so the refusal can come only from the mode.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const Result<std::optional<HistoryContent>, std::string> writable =
        readHistoryFile(path, geteuid());
    ASSERT_FALSE(writable);
    EXPECT_EQ(writable.error(),
              path + ": not a regular file of its owner that only its owner may write");

    const std::string link = dir.file("link");
    // Puts the mode back first; otherwise the link would be refused for its target's permissions
    // and would prove nothing about links.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(readHistoryFile(link, geteuid()));

    // One byte over the limit of 8 * 1024 * 1024. The content is no history either, so the message
    // shows that the size is judged before the text is decoded.
    const std::string big = dir.write("big", std::string(kMostHistoryFileBytes + 1, 'x'));
    const Result<std::optional<HistoryContent>, std::string> tooBig =
        readHistoryFile(big, geteuid());
    ASSERT_FALSE(tooBig);
    EXPECT_EQ(tooBig.error(), big + ": larger than 8388608 bytes");

    // This file passes the checks on owner, mode and size, so the decoder's own fault comes back
    // with the path in front of it.
    const std::string bad = dir.write("bad", "tarnwick-fanhelper history 1\nfans x\n");
    const Result<std::optional<HistoryContent>, std::string> broken =
        readHistoryFile(bad, geteuid());
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), bad + ": line 2: no fan count");
}

}  // namespace
}  // namespace fanhelper
