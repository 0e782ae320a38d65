#include "daemon/server/request_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sim/simulated_machine.h"
#include "sim/user_client.h"
#include "smc/codecs.h"
#include "smc/parameter_block.h"
#include "tests/support/counting_transport.h"
#include "tests/support/fake_clock.h"
#include "tests/support/require_root.h"

namespace fanhelper {
namespace {

using testing::CountingTransport;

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

const char* const kCapabilities =
    "OK PING PERF LOWPOWER STATUS DIAG SET AUTO CAPABILITIES SENSORS STATUSJSON SENSORSJSON "
    "SETFAN SETRPM AUTOFAN HELD CURVE CURVES SESSION WATCH GUARD PROFILE HISTORY EVENTS";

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
        // Every word in the table's order, whatever follows it.
        {"CAPABILITIES", kCapabilities},
        {"CAPABILITIES STATUS", kCapabilities},
        // What the daemon holds needs no SMC; without a daemon, nothing.
        {"HELD", "OK held=0"},
        {"CURVES", "OK curves=0"},
        // The history's span is judged before anything is looked up.
        {"HISTORY 60 step=10",
         "OK history samples=0 events=0 {\"version\":1,\"step\":10,\"fans\":0,\"samples\":{"
         "\"time\":[],\"cpu\":[],\"gpu\":[],\"guard\":[],\"fan\":[]},\"events\":[]}"},
        {"EVENTS 86400", "OK events=0"},
        {"HISTORY", "ERROR invalid_history"},
        {"HISTORY 0", "ERROR invalid_history"},
        {"HISTORY 86401", "ERROR invalid_history"},
        {"HISTORY 60 step=2", "ERROR invalid_history"},
        {"HISTORY 60 10", "ERROR invalid_history"},
        {"EVENTS", "ERROR invalid_history"},
        {"EVENTS 1h", "ERROR invalid_history"},
        {"EVENTS 60 step=10", "ERROR invalid_history"},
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
        {"sensors", "ERROR unknown_command"},
        // The fan words judge the index, then the value, then whether the
        // machine has that fan; nothing is written for any of these.
        {"SETFAN", "ERROR invalid_fan"},
        {"SETFAN one 50", "ERROR invalid_fan"},
        {"SETFAN 1.0 50", "ERROR invalid_fan"},
        {"SETFAN 1", "ERROR invalid_percent"},
        {"SETFAN 9 fifty", "ERROR invalid_percent"},
        {"SETFAN 2 50", "ERROR no_such_fan fan=2"},
        {"SETRPM", "ERROR invalid_fan"},
        {"SETRPM 0", "ERROR invalid_rpm"},
        {"SETRPM 0 3000rpm", "ERROR invalid_rpm"},
        {"SETRPM 0 inf", "ERROR invalid_rpm"},
        {"SETRPM 0 nan", "ERROR invalid_rpm"},
        {"SETRPM 0 1e300", "ERROR invalid_rpm"},
        {"SETRPM -1 3000", "ERROR no_such_fan fan=-1"},
        {"AUTOFAN", "ERROR invalid_fan"},
        {"AUTOFAN 0x1", "ERROR invalid_fan"},
        {"AUTOFAN 7", "ERROR no_such_fan fan=7"},
        // A curve's fan is judged first, as a fan command's.
        {"CURVE", "ERROR invalid_fan"},
        {"CURVE 2 TC0P 40:0,80:100", "ERROR no_such_fan fan=2"},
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
    for (const char* request :
         {"STATUS", "DIAG", "SET 50", "AUTO", "SENSORS", "SENSORSJSON", "STATUSJSON", "SETFAN 0 50",
          "SETRPM 0 3000", "AUTOFAN 0", "CURVE all TB1T 40:0,80:100"}) {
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
    FANHELPER_REQUIRE_ROOT();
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

TEST(HandleDaemonRequest, OneFanWordsPassTheirRequestOn) {
    FANHELPER_REQUIRE_ROOT();
    testing::FakeClock clock;
    const struct {
        const char* request;
        const char* reply;
    } cases[] = {
        {"SETFAN 1 50", "OK fan_power=50% fans=1 targets=3300rpm mode=manual fan=1"},
        {"SETFAN +0 1e2", "OK fan_power=100% fans=1 targets=4800rpm mode=manual fan=0"},
        // The speed as asked, the target clamped into the fan's range.
        {"SETRPM 0 3000", "OK fan_rpm=3000 fans=1 targets=3000rpm mode=manual fan=0"},
        {"SETRPM 1 99999", "OK fan_rpm=99999 fans=1 targets=5200rpm mode=manual fan=1"},
        {"AUTOFAN 1", "OK fan=1 mode=automatic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        CountingOpener smc;
        EXPECT_EQ(handleDaemonRequest(c.request, smc.opener()), c.reply);
    }
}

TEST(HandleDaemonRequest, JsonRepliesAreOkAndTheObject) {
    CountingOpener smc;
    EXPECT_EQ(handleDaemonRequest("STATUSJSON", smc.opener()),
              R"(OK {"device":"Mac14,6","fans":[)"
              R"({"index":0,"rpm":1800,"min":1200,"max":4800,"mode":0,"target":1800,)"
              R"("mode_key":"F0md","target_key":"F0Tg"},)"
              R"({"index":1,"rpm":2000,"min":1400,"max":5200,"mode":0,"target":2000,)"
              R"("mode_key":"F1md","target_key":"F1Tg"}],"ftst":0,"simulator":null})");
    const std::string sensors = handleDaemonRequest("SENSORSJSON", smc.opener());
    EXPECT_EQ(sensors.rfind(R"(OK {"sensors":[{"key":"TB1T","type":"flt ","celsius":31},)", 0), 0u)
        << sensors;
}

struct SharedMachine {
    explicit SharedMachine(const std::string& text) {
        auto machine = makeInMemoryMachine(text);
        EXPECT_TRUE(machine.ok());
        if (machine.ok()) {
            transport = std::make_shared<CountingTransport>(std::move(machine).value());
        }
    }
    SmcOpener opener() {
        return [this] { return SMC::create(transport); };
    }
    std::shared_ptr<CountingTransport> transport;
};

TEST(HandleDaemonRequest, SensorsWalkTheKeyTableOnceAndReadAfreshAfter) {
    SharedMachine machine(
        "key FNum type=\"ui8 \" size=1 value=0\n"
        "key Tp01 type=\"flt \" size=4 value=45.5\n"
        "key Tp1a type=\"flt \" size=4 value=0\n"
        "key TC0P type=sp78 size=2 value=48.75\n");
    SensorKeyCache sensorKeys;
    EXPECT_EQ(handleDaemonRequest("SENSORS", machine.opener(), sensorKeys),
              "OK sensors=2 | TC0P: celsius=48.8 type='sp78' | Tp01: celsius=45.5 type='flt '");
    // #KEY's read, one exchange per key of the T span and the key before it
    // (four of the table's five: #KEY, FNum, TC0P, Tp01, Tp1a) and two per
    // T key; no fans are discovered.
    EXPECT_EQ(machine.transport->exchanges, 2 + 4 + 2 * 3);

    // The power-gated cluster wakes up: the kept key is read again.
    ASSERT_TRUE(SMC::create(machine.transport)->write("Tp1a", 40.25).ok());
    machine.transport->exchanges = 0;
    EXPECT_EQ(handleDaemonRequest("SENSORSJSON", machine.opener(), sensorKeys),
              R"(OK {"sensors":[{"key":"TC0P","type":"sp78","celsius":48.75},)"
              R"({"key":"Tp01","type":"flt ","celsius":45.5},)"
              R"({"key":"Tp1a","type":"flt ","celsius":40.25}]})");
    EXPECT_EQ(machine.transport->exchanges, 2 * 3);
}

TEST(HandleDaemonRequest, ACurveIsJudgedAgainstTheKeptSensorKeys) {
    SharedMachine machine(
        "key FNum type=\"ui8 \" size=1 value=1\n"
        "key F0Ac type=\"flt \" size=4 value=1800\n"
        "key F0Tg type=\"flt \" size=4 value=1800\n"
        "key F0md type=\"ui8 \" size=1 value=0\n"
        "key Tp01 type=\"flt \" size=4 value=45.5\n"
        "key Tp1a type=\"flt \" size=4 value=0\n"
        "key TZ0S type=\"ch8*\" size=4 bytes=41424344\n");
    SensorKeyCache sensorKeys;
    // A sensor that reads nothing plausible now is one all the same; a T key
    // that holds no number is none.
    EXPECT_EQ(handleDaemonRequest("CURVE 0 Tp1a,Tp01 40:0,80:100", machine.opener(), sensorKeys),
              "OK curve fan=0 sensors=Tp1a,Tp01 points=40:0,80:100 hysteresis=4 limit=95");
    EXPECT_EQ(handleDaemonRequest("CURVE 0 TZ0S 40:0,80:100", machine.opener(), sensorKeys),
              "ERROR no_such_sensor key=TZ0S");
    // The walk of the first request is kept: the next asks only for the fans.
    machine.transport->exchanges = 0;
    EXPECT_EQ(handleDaemonRequest("CURVE all Tp01 40:0,80:100", machine.opener(), sensorKeys),
              "OK curve fan=all sensors=Tp01 points=40:0,80:100 hysteresis=4 limit=95");
    SensorKeyCache fresh;
    const long afterWalk = machine.transport->exchanges;
    (void)handleDaemonRequest("CURVE all Tp01 40:0,80:100", machine.opener(), fresh);
    EXPECT_GT(machine.transport->exchanges - afterWalk, afterWalk);
}

// Every exchange about one key fails while `failing` is set, as a key the SMC
// does not answer for a while.
class FailingKeyTransport final : public SmcTransport {
  public:
    FailingKeyTransport(std::shared_ptr<SmcTransport> inner, const char* key)
        : inner_(std::move(inner)), key_(fourCharCode(key)) {}
    OpenOutcome open() override { return inner_->open(); }
    void close(uint32_t connection) override { inner_->close(connection); }
    int32_t exchange(uint32_t connection, const Bytes& request, Bytes& reply,
                     size_t& replySize) override {
        ++exchanges;
        if (failing && request[block::commandOffset] != kSMCGetKeyFromIndex &&
            get32(request, block::keyOffset) == key_) {
            return kIOReturnIOError;
        }
        return inner_->exchange(connection, request, reply, replySize);
    }
    bool failing = true;
    long exchanges = 0;

  private:
    std::shared_ptr<SmcTransport> inner_;
    uint32_t key_;
};

TEST(HandleDaemonRequest, ASensorKeyUnansweredAtTheWalkIsAskedAgainUntilItReads) {
    auto machine = makeInMemoryMachine(
        "key FNum type=\"ui8 \" size=1 value=0\n"
        "key Tp01 type=\"flt \" size=4 value=45.5\n"
        "key TC0P type=sp78 size=2 value=48.75\n"
        "key Tz99 type=\"flt \" size=4 value=30\n");
    ASSERT_TRUE(machine.ok());
    auto transport = std::make_shared<FailingKeyTransport>(machine.value(), "Tp01");
    const SmcOpener opener = [transport] { return SMC::create(transport); };
    SensorKeyCache sensorKeys;
    EXPECT_EQ(handleDaemonRequest("SENSORS", opener, sensorKeys),
              "OK sensors=2 | TC0P: celsius=48.8 type='sp78' | Tz99: celsius=30.0 type='flt '");
    // Still unanswered: the two kept keys are read, and Tp01 is asked once
    // more by its read and its key information.
    transport->exchanges = 0;
    EXPECT_EQ(handleDaemonRequest("SENSORS", opener, sensorKeys),
              "OK sensors=2 | TC0P: celsius=48.8 type='sp78' | Tz99: celsius=30.0 type='flt '");
    EXPECT_EQ(transport->exchanges, 2 * 2 + 2);
    // Answered: listed in its place by key, and kept from then on.
    transport->failing = false;
    const std::string all =
        "OK sensors=3 | TC0P: celsius=48.8 type='sp78' | Tp01: celsius=45.5 type='flt ' | "
        "Tz99: celsius=30.0 type='flt '";
    EXPECT_EQ(handleDaemonRequest("SENSORS", opener, sensorKeys), all);
    transport->exchanges = 0;
    EXPECT_EQ(handleDaemonRequest("SENSORS", opener, sensorKeys), all);
    EXPECT_EQ(transport->exchanges, 2 * 3);
}

TEST(HandleDaemonRequest, AFailedWalkIsAnErrorAndKeepsNoList) {
    // #KEY counts a key past the end of the table.
    SharedMachine machine(
        "key #KEY type=ui32 size=4 value=3\n"
        "key TC0P type=sp78 size=2 value=40\n");
    SensorKeyCache sensorKeys;
    for (int attempt = 0; attempt < 2; ++attempt) {
        machine.transport->exchanges = 0;
        EXPECT_EQ(handleDaemonRequest("SENSORS", machine.opener(), sensorKeys),
                  "ERROR sensor_scan_failed detail=smc_result_0xb8");
        EXPECT_GT(machine.transport->exchanges, 2) << "every attempt walks the table again";
    }
}

}  // namespace
}  // namespace fanhelper
