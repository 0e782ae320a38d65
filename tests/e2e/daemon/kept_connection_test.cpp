// The daemon keeps one SMC connection and the fans discovered on it from one
// request to the next, over a real socket: a warm STATUS costs its reads
// alone, and a machine that changes under it (a fan count, keys that go) is
// discovered again. The exchanges are counted in the simulator's trace.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/daemon/daemon_fixture.h"
#include "tests/support/example_machines.h"
#include "tests/support/file_text.h"
#include "tests/support/require_root.h"
#include "tests/support/temp_dir.h"

namespace fanhelper::testing {
namespace {

class KeptConnection : public ::testing::Test {
  protected:
    KeptConnection()
        : machine_(files_.write("machine", exampleMachine("apple-silicon-2fan"))),
          trace_(files_.file("trace")) {}

    void SetUp() override {
        FANHELPER_REQUIRE_ROOT();
        RunningDaemon::Options options;
        options.simulatedMachine = false;
        options.env = {"TARNWICK_SMC_SIM=" + machine_, "TARNWICK_SMC_SIM_TRACE=" + trace_};
        daemon_ = std::make_unique<RunningDaemon>(options);
    }

    /// The reply to `request`, and the exchanges it made as "info F0Ac"...
    std::string ask(const std::string& request, std::vector<std::string>& exchanges) {
        const size_t before = readFileText(trace_).value_or("").size();
        std::string reply = daemon_->request(request);
        std::istringstream lines(readFileText(trace_).value_or("").substr(before));
        exchanges.clear();
        for (std::string line; std::getline(lines, line);) {
            exchanges.push_back(line.substr(0, line.rfind(' ')));
        }
        return reply;
    }

    /// Rewrites the machine file without the lines that begin with `prefix`,
    /// replacing it whole as another process would.
    void removeLines(const std::string& prefix) {
        std::istringstream lines(readFileText(machine_).value_or(""));
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(prefix, 0) != 0) {
                kept += line + "\n";
            }
        }
        const std::string temporary = machine_ + ".edit";
        std::ofstream(temporary) << kept;
        ASSERT_EQ(std::rename(temporary.c_str(), machine_.c_str()), 0);
    }

    static size_t countOf(const std::vector<std::string>& exchanges, const std::string& command) {
        return static_cast<size_t>(
            std::count_if(exchanges.begin(), exchanges.end(),
                          [&](const std::string& e) { return e.rfind(command + " ", 0) == 0; }));
    }

    TempDir files_;
    std::string machine_;
    std::string trace_;
    std::unique_ptr<RunningDaemon> daemon_;
};

TEST_F(KeptConnection, AWarmStatusReadsTheFanCountAndItsReportsKeysOnly) {
    std::vector<std::string> exchanges;
    const std::string cold = ask("STATUS", exchanges);
    ASSERT_EQ(cold.rfind("OK fans=2 ", 0), 0u) << cold;
    EXPECT_GT(countOf(exchanges, "info"), 0u);
    // The fan count, five keys for each of two fans, and Ftst.
    EXPECT_EQ(ask("STATUS", exchanges), cold);
    EXPECT_EQ(exchanges.size(), 12u);
    EXPECT_EQ(countOf(exchanges, "read"), 12u);
    EXPECT_EQ(exchanges.front(), "read FNum");
    // The other words answered with the SMC share the connection.
    ASSERT_EQ(ask("SENSORS", exchanges).rfind("OK sensors=", 0), 0u);
    ask("STATUSJSON", exchanges);
    EXPECT_EQ(countOf(exchanges, "info"), 0u);
}

TEST_F(KeptConnection, AChangedFanCountIsDiscoveredAgain) {
    std::vector<std::string> exchanges;
    ASSERT_EQ(ask("STATUS", exchanges).rfind("OK fans=2 ", 0), 0u);
    ASSERT_TRUE(replaceKeyFields(machine_, "FNum", "type=\"ui8 \" size=1 attr=0x80 value=1"));
    const std::string reply = ask("STATUS", exchanges);
    EXPECT_EQ(reply.rfind("OK fans=1 ", 0), 0u) << reply;
    EXPECT_GT(countOf(exchanges, "info"), 0u) << "the fans are discovered again";
    ask("STATUS", exchanges);
    EXPECT_EQ(exchanges.size(), 7u) << "kept again: the count, fan 0's five keys, Ftst";
}

TEST_F(KeptConnection, AKeyThatWentDropsTheConnectionForTheNextRequest) {
    std::vector<std::string> exchanges;
    ASSERT_EQ(ask("STATUS", exchanges).rfind("OK fans=2 ", 0), 0u);
    // Fan 1 goes, the count stays: the request that finds its keys gone
    // reports them unreadable, and the next discovers the machine again.
    removeLines("key F1");
    (void)ask("STATUS", exchanges);
    const std::string reply = ask("STATUS", exchanges);
    EXPECT_EQ(reply.rfind("OK fans=1 ", 0), 0u) << reply;
    EXPECT_GT(countOf(exchanges, "info"), 0u);
    // A key that never was there costs nothing further and drops nothing.
    ask("STATUS", exchanges);
    EXPECT_EQ(exchanges.size(), 7u);
}

// Four sessions watching every second, their periods coming at different
// moments, are served from one status read a second between them; each
// still hears every second.
TEST_F(KeptConnection, SessionsWatchingTogetherShareOneReadATick) {
    std::vector<int> sessions;
    for (int i = 0; i < 4; ++i) {
        const int fd = connectTo(daemon_->socketPath());
        ASSERT_GE(fd, 0);
        const std::string words = "SESSION\nWATCH 1\n";
        ASSERT_EQ(::send(fd, words.data(), words.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(words.size()));
        sessions.push_back(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    const size_t before = readFileText(trace_).value_or("").size();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const std::string during = readFileText(trace_).value_or("").substr(before);
    size_t statusReads = 0;
    for (size_t at = during.find("read FNum"); at != std::string::npos;
         at = during.find("read FNum", at + 1)) {
        ++statusReads;
    }
    // Three seconds: three or four ticks, where one read each would be twelve.
    EXPECT_GE(statusReads, 2u);
    EXPECT_LE(statusReads, 5u);
    for (int fd : sessions) {
        char chunk[65536];
        std::string heard;
        for (ssize_t n; (n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
            heard.append(chunk, static_cast<size_t>(n));
        }
        size_t events = 0;
        for (size_t at = heard.find("EVENT {\"device\""); at != std::string::npos;
             at = heard.find("EVENT {\"device\"", at + 1)) {
            ++events;
        }
        EXPECT_GE(events, 3u);
        ::close(fd);
    }
}

}  // namespace
}  // namespace fanhelper::testing
