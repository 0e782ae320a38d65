#include "daemon/request_handler.h"

#include <gtest/gtest.h>

#include "fans/discovery.h"
#include "fans/fan_power.h"
#include "fans/reports.h"
#include "sim/simulated_machine.h"
#include "tests/support/fake_clock.h"

namespace fanhelper {
namespace {

/// Counts how often the dispatcher asks for an SMC; hands out a fresh
/// simulated default machine, or nothing when `available` is false.
struct CountingOpener {
    bool available = true;
    int calls = 0;

    SmcOpener opener() {
        return [this]() -> std::shared_ptr<SMC> {
            ++calls;
            return available ? freshMachine() : nullptr;
        };
    }
    static std::shared_ptr<SMC> freshMachine() {
        auto transport = makeInMemoryMachine(defaultMachineText());
        EXPECT_TRUE(transport.ok());
        return transport.ok() ? SMC::create(transport.value()) : nullptr;
    }
};

TEST(HandleDaemonRequest, AnswersPingAndArgumentErrorsWithoutTheSmc) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        // Nothing but separators.
        {"", "ERROR empty_request"},
        {" \t\n\n", "ERROR empty_request"},
        // PING, trimmed, with its line feed or with words after it.
        {"PING", "OK tarnwick-fan-daemon v2"},
        {"  PING \n", "OK tarnwick-fan-daemon v2"},
        {"PING STATUS now", "OK tarnwick-fan-daemon v2"},
        // PERF needs ON or OFF, compared case-sensitively.
        {"PERF", "ERROR invalid_perf"},
        {"PERF on", "ERROR invalid_perf"},
        {"PERF MAYBE 12", "ERROR invalid_perf"},
        // LOWPOWER needs exactly "1" or "0".
        {"LOWPOWER", "ERROR invalid_lowpower"},
        {"LOWPOWER 2", "ERROR invalid_lowpower"},
        {"LOWPOWER on", "ERROR invalid_lowpower"},
        {"LOWPOWER 01", "ERROR invalid_lowpower"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        CountingOpener smc;
        EXPECT_EQ(handleDaemonRequest(c.request, smc.opener()), c.reply);
        EXPECT_EQ(smc.calls, 0);
    }
}

TEST(HandleDaemonRequest, EveryOtherCommandOpensTheSmcFirst) {
    struct Case {
        std::string request;
        std::string replyWithSmc;
    };
    const Case cases[] = {
        // Commands are case-sensitive.
        {"ping", "ERROR unknown_command"},
        {"BOGUS", "ERROR unknown_command"},
        // CR LF joins the two words into one unknown command.
        {"STATUS\r\nDIAG", "ERROR unknown_command"},
        // SET's argument is checked only after the SMC was opened.
        {"SET", "ERROR invalid_percent"},
        {"SET fifty", "ERROR invalid_percent"},
        {"SET 50%", "ERROR invalid_percent"},
        {"SET 1e999", "ERROR invalid_percent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.request));
        CountingOpener present;
        EXPECT_EQ(handleDaemonRequest(c.request, present.opener()), c.replyWithSmc);
        EXPECT_EQ(present.calls, 1);

        CountingOpener missing{false};
        EXPECT_EQ(handleDaemonRequest(c.request, missing.opener()), "ERROR smc_unavailable");
        EXPECT_EQ(missing.calls, 1);
    }
    for (const char* request : {"STATUS", "DIAG", "SET 50", "AUTO"}) {
        SCOPED_TRACE(request);
        CountingOpener missing{false};
        EXPECT_EQ(handleDaemonRequest(request, missing.opener()), "ERROR smc_unavailable");
    }
}

std::string flattened(const std::string& report) {
    std::string result = "OK ";
    for (char c : report) {
        result += c == '\n' ? std::string(" | ") : std::string(1, c);
    }
    return result;
}

TEST(HandleDaemonRequest, FlattensReportsIntoOneLine) {
    CountingOpener smc;
    const std::shared_ptr<SMC> reference = CountingOpener::freshMachine();
    const std::vector<Fan> fans = discoverFans(*reference);
    const std::string status = statusReport(*reference, fans);
    ASSERT_NE(status.find('\n'), std::string::npos) << "the fixture needs a multi-line report";

    const std::string reply = handleDaemonRequest("STATUS DIAG", smc.opener());
    EXPECT_EQ(reply, flattened(status));
    EXPECT_EQ(reply.find('\n'), std::string::npos);
    EXPECT_EQ(handleDaemonRequest("DIAG\n", smc.opener()), flattened(diagReport(*reference, fans)));
}

TEST(HandleDaemonRequest, SetPassesTheParsedPercentageOn) {
    testing::FakeClock clock;
    for (const auto& [token, percent] : {std::pair{"55.5", 55.5}, std::pair{"5e1", 50.0}}) {
        SCOPED_TRACE(token);
        CountingOpener smc;
        const std::shared_ptr<SMC> reference = CountingOpener::freshMachine();
        const auto expected = performSet(*reference, discoverFans(*reference), percent);
        ASSERT_TRUE(expected.ok()) << expected.error().message;
        EXPECT_EQ(handleDaemonRequest(std::string("SET ") + token, smc.opener()), expected.value());
    }
}

}  // namespace
}  // namespace fanhelper
