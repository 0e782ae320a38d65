#include "daemon/request_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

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

// The reports of the built-in default machine, each line joined by " | ".
const std::string kStatusReply =
    "OK fans=2 device=Mac14,6 | "
    "fan0: rpm=1800 min=1200 max=4800 mode=0 target=1800 mode_key=F0md target_key=F0Tg | "
    "fan1: rpm=2000 min=1400 max=5200 mode=0 target=2000 mode_key=F1md target_key=F1Tg | "
    "ftst=0";

TEST(HandleDaemonRequest, FlattensReportsIntoOneLine) {
    CountingOpener smc;
    EXPECT_EQ(handleDaemonRequest("STATUS DIAG", smc.opener()), kStatusReply);
    EXPECT_EQ(handleDaemonRequest("DIAG\n", smc.opener()),
              "OK device=Mac14,6 fans=2 uid=" + std::to_string(geteuid()) +
                  " | FNum: type='ui8 ' attr=0x80 bytes=[02] value=2.00"
                  " | F0Ac: type='flt ' attr=0x80 bytes=[00 00 e1 44] value=1800.00"
                  " | F0Mn: type='flt ' attr=0x80 bytes=[00 00 96 44] value=1200.00"
                  " | F0Mx: type='flt ' attr=0x80 bytes=[00 00 96 45] value=4800.00"
                  " | F0Md: key_not_found_F0Md"
                  " | F0md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00"
                  " | F0Tg: type='flt ' attr=0xd4 bytes=[00 00 e1 44] value=1800.00"
                  " | F0tg: key_not_found_F0tg"
                  " | F1Ac: type='flt ' attr=0x80 bytes=[00 00 fa 44] value=2000.00"
                  " | F1Mn: type='flt ' attr=0x80 bytes=[00 00 af 44] value=1400.00"
                  " | F1Mx: type='flt ' attr=0x80 bytes=[00 80 a2 45] value=5200.00"
                  " | F1Md: key_not_found_F1Md"
                  " | F1md: type='ui8 ' attr=0xd4 bytes=[00] value=0.00"
                  " | F1Tg: type='flt ' attr=0xd4 bytes=[00 00 fa 44] value=2000.00"
                  " | F1tg: key_not_found_F1tg"
                  " | Ftst: type='ui8 ' attr=0xd4 bytes=[00] value=0.00"
                  " | FS! : type='ui16' attr=0x80 bytes=[00 00] value=0.00");
}

TEST(HandleDaemonRequest, SetPassesTheParsedPercentageOn) {
    testing::FakeClock clock;
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        // 55.5% of each fan's range, rounded to whole percent in the reply only.
        {"SET 55.5", "OK fan_power=56% fans=2 targets=3198,3509rpm mode=manual"},
        {"SET 5e1", "OK fan_power=50% fans=2 targets=3000,3300rpm mode=manual"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CountingOpener smc;
        EXPECT_EQ(handleDaemonRequest(c.request, smc.opener()), c.reply);
    }
}

}  // namespace
}  // namespace fanhelper
